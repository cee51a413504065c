// The server's alerts and the console's honesty about silence, in a real browser against the real
// server and simulator: the simulator stops, the alerts list names every anchor within the silence
// threshold (GET /api/alerts, /ws/events, /metrics and the header's count at the three window
// sizes), the banner and the amber stream badge, the silent cards without a stale rate, the larger
// amber dot, the lost tag without its old anchor count; then the anchors come back and the alerts
// end. Also: the broker link named as such, the receiver's bound address, a scan that finds
// nothing saying why, and the two rates named apart.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, TAG, artifactsDir, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';

const VIEWPORTS = [
  { width: 1440, height: 900 },
  { width: 1280, height: 720 },
  { width: 390, height: 844 },
];
const AMBER = [224, 168, 0];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function api(server, method, pathname, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(`http://127.0.0.1:${server.port}${pathname}`, init);
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: response.status, body: json, text };
}

async function openPage(server, viewport, { clock = false } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.goto(server.url);
  await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
  return { page, context, problems };
}

// Whether the element lies inside the window, horizontally at least (nothing behind a scroll).
async function insideWindow(page, selector, viewport) {
  const box = await page.locator(selector).boundingBox();
  return box !== null && box.x >= 0 && box.x + box.width <= viewport.width + 0.5;
}

async function placeSimulatedAnchors(server, udpPort) {
  await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
  await api(server, 'POST', '/api/udp', { port: String(udpPort) });
  await waitUntil(async () => (await api(server, 'GET', '/api/rescan')).body?.anchors?.length === 4, LONG, 'the four anchors');
  for (const a of SIMULATED_ANCHORS) {
    const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
    assert.equal((await api(server, 'POST', '/api/anchor', { mac: a.mac, config })).body.success, true);
  }
}

function anchorAlerts(answer, kind) {
  return (answer?.alerts ?? []).filter((a) => a.kind === kind).map((a) => a.subject).sort();
}

const MACS = SIMULATED_ANCHORS.map((a) => a.mac).sort();

describe('alerts with the simulator running', () => {
  let server;
  let simulator;
  let simulatorStarted;
  before(async () => {
    server = await startServer();
    const udpPort = await freeUdpPort();
    simulatorStarted = Date.now();
    simulator = await startAnchorsim(udpPort);
    await placeSimulatedAnchors(server, udpPort);
  });
  after(async () => {
    await simulator?.stop();
    await server?.stop();
  });

  test('the simulator stopping raises an alert per anchor within the silence threshold, shown at every window size', { timeout: 400000 }, async () => {
    const pages = [];
    for (const viewport of VIEWPORTS) pages.push({ viewport, ...(await openPage(server, viewport, { clock: viewport.width === 1280 })) });
    const [wide, laptop] = pages;
    // The first page listens to /ws/events as any client would.
    await wide.page.evaluate(() => {
      window.seenEvents = [];
      const socket = new WebSocket(`ws://${location.host}/ws/events`);
      socket.addEventListener('message', (m) => window.seenEvents.push(JSON.parse(m.data)));
      return new Promise((resolve) => socket.addEventListener('open', resolve));
    });
    for (const { page } of pages) {
      await page.locator(`#tag-table tr[data-tag="${TAG}"] .tag-state`, { hasText: 'live' }).waitFor({ timeout: LONG });
    }
    await waitUntil(async () => anchorAlerts((await api(server, 'GET', '/api/alerts')).body, 'anchor_silent').length === 0, LONG, 'no silent anchor');
    // The two rates have names of their own: positions in the stream, reports at the server.
    assert.equal(await laptop.page.locator('#tag-table th[data-key=rate]').innerText(), 'Positions/s');
    const status = (await api(server, 'GET', '/api/status')).body;
    const tagStatus = status.tags.find((t) => t.tag === TAG);
    assert.equal(typeof tagStatus.reports_per_s, 'number');
    assert.equal(tagStatus.reports_per_s, tagStatus.updates_per_s);
    for (const { page } of pages) {
      await page.locator('#stream-state[data-state=open]').waitFor({ timeout: LONG });
      assert.equal(await page.locator('#alerts-banner').isHidden(), true);
    }

    const stoppedAt = Date.now();
    process.kill(simulator.pid, 'SIGSTOP');
    try {
      const answer = await waitUntil(async () => {
        const body = (await api(server, 'GET', '/api/alerts')).body;
        return JSON.stringify(anchorAlerts(body, 'anchor_silent')) === JSON.stringify(MACS) ? body : null;
      }, LONG, 'a silent alert for every anchor');
      for (const item of answer.alerts.filter((a) => a.kind === 'anchor_silent')) {
        // Since the anchor's last report: before the stop (with room for the reports still
        // queued), after the simulator started.
        assert.ok(item.since_ms >= simulatorStarted && item.since_ms <= stoppedAt + 5000, JSON.stringify(item));
        assert.equal(item.link, `#anchor=${item.subject}`);
        assert.match(item.detail, /^no report for \d+ s$/);
      }
      assert.match((await api(server, 'GET', '/metrics')).text, /^aoa_alerts\{kind="anchor_silent"\} 4$/m);
      await waitUntil(async () => {
        const events = await wide.page.evaluate(() => window.seenEvents);
        const started = events.filter((e) => e.event === 'alert_start' && e.alert.kind === 'anchor_silent').map((e) => e.alert.subject);
        return MACS.every((mac) => started.includes(mac));
      }, LONG, 'an alert_start event per anchor on /ws/events');

      for (const { page, viewport } of pages) {
        const where = `${viewport.width}x${viewport.height}`;
        const button = page.locator('#alerts-button');
        await waitUntil(async () => Number(await button.getAttribute('data-count')) >= 4, LONG, `the header count at ${where}`);
        assert.match(await button.innerText(), /^Alerts \d+$/, where);
        assert.ok(await insideWindow(page, '#alerts-button', viewport), `the count inside the window at ${where}`);
        // A banner says it in words, and the stream's badge is no green "connected".
        const banner = page.locator('#alerts-banner');
        await banner.waitFor({ state: 'visible', timeout: LONG });
        assert.match(await banner.innerText(), /^No anchor is reporting: all 4 anchors are silent or gone since \d\d:\d\d:\d\d/, where);
        assert.ok(await insideWindow(page, '#alerts-banner', viewport), `the banner inside the window at ${where}`);
        await page.locator('#stream-state[data-state=quiet]').waitFor({ timeout: LONG });
        assert.equal(await page.locator('#stream-state').innerText(), 'Position stream: connected, no anchor reporting');
        // Silent cards show no rate from before the silence.
        for (const mac of MACS) {
          const figures = page.locator(`form.anchor-card[data-mac="${mac}"] .anchor-figures`);
          await waitUntil(async () => /^no reports now · last report \d+ s ago/.test(await figures.innerText()), LONG, `the silent card of ${mac} at ${where}`);
        }
        // The list: each anchor with its since-when and a link that shows its card.
        await button.click();
        const list = page.locator('#alerts-list');
        await list.waitFor({ state: 'visible', timeout: LONG });
        assert.ok(await insideWindow(page, '#alerts-list', viewport), `the list inside the window at ${where}`);
        // For a person to look at: the silence as each window size shows it.
        fs.mkdirSync(artifactsDir, { recursive: true });
        await page.screenshot({ path: path.join(artifactsDir, `alerts_${where}.png`) });
        const items = list.locator('li[data-kind=anchor_silent]');
        assert.equal(await items.count(), 4, where);
        for (let i = 0; i < 4; i += 1) {
          assert.match(await items.nth(i).locator('.alert-since').innerText(), /^since \d\d:\d\d:\d\d \((\d+ s|\d+ min|just now)( ago)?\)$/);
        }
        const target = MACS[2];
        await list.locator(`li[data-kind=anchor_silent][data-subject="${target}"] a.alert-link`).click();
        assert.equal(await list.isHidden(), true);
        assert.equal(await page.locator('#tab-anchors').getAttribute('aria-selected'), 'true');
        const focused = await page.evaluate(() => document.activeElement?.closest('form.anchor-card')?.dataset.mac ?? null);
        assert.equal(focused, target, where);
      }

      // The map's dot of a silent anchor is large enough to see: amber well away from its centre.
      const corner = SIMULATED_ANCHORS.find((a) => a.x === 0 && a.y === 6);
      const ring = await wide.page.evaluate(([x, y]) => {
        const canvas = document.getElementById('map');
        const frame = JSON.parse(canvas.dataset.frame);
        const [cx, cy] = [frame.left + x * frame.scale + 6.75, frame.top + y * frame.scale - 6.75];
        return [...canvas.getContext('2d').getImageData(Math.floor(cx + 5.5), Math.floor(cy), 1, 1).data.slice(0, 3)];
      }, [corner.x, corner.y]);
      assert.deepEqual(ring, AMBER);

      // Lost, the tag shows no anchors: none hears it now.
      await laptop.page.clock.fastForward('00:31');
      const row = laptop.page.locator(`#tag-table tr[data-tag="${TAG}"]`);
      await row.locator('.tag-state', { hasText: 'lost' }).waitFor({ timeout: LONG });
      assert.equal(await row.locator('.tag-anchors').innerText(), '—');
    } finally {
      process.kill(simulator.pid, 'SIGCONT');
    }

    // Back: the alerts end, on the list and on the stream, and the console turns green again.
    await waitUntil(async () => anchorAlerts((await api(server, 'GET', '/api/alerts')).body, 'anchor_silent').length === 0, LONG, 'the silent alerts ended');
    await waitUntil(async () => {
      const events = await wide.page.evaluate(() => window.seenEvents);
      const ended = events.filter((e) => e.event === 'alert_end' && e.alert.kind === 'anchor_silent').map((e) => e.alert.subject);
      return MACS.every((mac) => ended.includes(mac));
    }, LONG, 'an alert_end event per anchor');
    await wide.page.locator('#alerts-banner').waitFor({ state: 'hidden', timeout: LONG });
    await wide.page.locator('#stream-state[data-state=open]').waitFor({ timeout: LONG });
    assert.match((await api(server, 'GET', '/metrics')).text, /^aoa_alerts\{kind="anchor_silent"\} 0$/m);
    for (const { context, problems } of pages) {
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('the receiver listening on every address names them all', async () => {
    const { page, context } = await openPage(server, VIEWPORTS[0]);
    await page.getByRole('tab', { name: 'Settings' }).click();
    const state = page.locator('#link-state');
    await waitUntil(async () => /every address/.test(await state.innerText()), LONG, 'the link state');
    const udp = (await api(server, 'GET', '/api/udp')).body;
    assert.equal(udp.bind_address, '0.0.0.0');
    assert.ok(udp.addresses.includes('127.0.0.1'), JSON.stringify(udp));
    assert.equal(
      await state.innerText(),
      `UDP receiver listening on port ${udp.port} at every address of this computer (${udp.addresses.join(', ')}). Point the anchors (or the simulator) at one of these addresses that they can reach, and this port.`,
    );
    await context.close();
  });
});

test('a receiver bound to one address says that address, and a scan that hears nothing says why', async () => {
  const config = {
    current_floor_plan: 'floor_plan_demo_6x6.png',
    floor_plan_size_x: 6,
    floor_plan_size_y: 6,
    use_orvane: false,
    use_pelcor: true,
    use_udp: false,
    use_serial: true,
    logging: false,
    udp_port: 54444,
    use_websocket: false,
    kivotra_url: '',
    kivotra_service_url: '',
    udp_bind_address: '127.0.0.1',
  };
  const server = await startServer({ config });
  try {
    const udpPort = await freeUdpPort();
    assert.equal((await api(server, 'POST', '/api/udp', { port: String(udpPort) })).body.success, true);
    const { page, context, problems } = await openPage(server, VIEWPORTS[1]);
    await page.getByRole('tab', { name: 'Settings' }).click();
    const state = page.locator('#link-state');
    await waitUntil(async () => (await state.innerText()).startsWith('UDP receiver listening on 127.0.0.1'), LONG, 'the bound address');
    assert.equal(await state.innerText(), `UDP receiver listening on 127.0.0.1, port ${udpPort}. Point the anchors (or the simulator) at this address and port.`);
    // No simulator: the scan says what it listened to, not only that it failed.
    await page.getByRole('tab', { name: 'Anchors' }).click();
    await page.click('#scan-button');
    await page.locator('#messages', { hasText: `No datagram heard on UDP port ${udpPort} in 4 s` }).waitFor({ timeout: LONG });
    assert.doesNotMatch(await page.locator('#messages').innerText(), /reported a failure/);
    assert.deepEqual(problems, []);
    await context.close();
  } catch (error) {
    error.message += `\n--- server log (end) ---\n${server.log().slice(-3000)}`;
    throw error;
  } finally {
    await server.stop();
  }
});

test('on the broker link the cards and the link settings say MQTT, not UDP', async () => {
  const server = await startServer();
  try {
    const context = await browser.newContext({ viewport: VIEWPORTS[0] });
    const page = await context.newPage();
    const macs = MACS.slice(0, 2);
    // A server whose anchors report through the broker, as its status and link answers say.
    await page.route('**/api/anchors', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ success: true, anchors: macs.map((mac) => ({ com: '', mac, config: null })) }) }));
    await page.route('**/api/configure', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ success: true, anchors: macs.map((mac) => ({ com: '', mac, config: null })) }) }));
    await page.route('**/api/status', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          anchors: macs.map((mac) => ({ mac, port: null, link: 'mqtt', configured: false, reports_per_s: 12, last_report_ms_ago: 50, parse_errors: 0, state: 'online' })),
          tags: [],
          server: { uptime_s: 10, version: 'test', mode: 'local', link: 'mqtt' },
        }),
      }),
    );
    await page.route('**/api/udp', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ running: false, ip: '192.0.2.2', port: '54444', bind_address: '0.0.0.0', addresses: ['192.0.2.2'], broker_link: true }) }));
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    for (const mac of macs) {
      await page.locator(`form.anchor-card[data-mac="${mac}"] .port`, { hasText: /^MQTT$/ }).waitFor({ timeout: LONG });
    }
    await page.getByRole('tab', { name: 'Settings' }).click();
    const state = page.locator('#link-state');
    await waitUntil(async () => /MQTT broker/.test(await state.innerText()), LONG, 'the broker link named');
    assert.doesNotMatch(await state.innerText(), /Point the anchors|192\.0\.2\.2/);
    await context.close();
  } finally {
    await server.stop();
  }
});
