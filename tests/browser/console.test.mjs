// The page as a site's console, in a real browser against the real server and simulator: the
// first start's plan-size prompt and scale tool, the mode badge and its warning, settings errors
// next to their fields, the restart question, a plan of another shape, and then, with the
// simulator's tag moving, the anchors' states, the tag list (sort, follow, hide, names kept by the
// server), honest stale and lost states while the simulator is stopped, zoom and pan, feet, no
// redraws while nothing changes, and the anchor configuration's export and import.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, TAG, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';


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
  return { status: response.status, body: await response.json() };
}

// A page with a watch on page errors and on answers of 404 other than "/api/status" and
// "/api/floors" (which the page expects may be missing on a server).
async function openPage(server, { clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, deviceScaleFactor: 1, acceptDownloads: true });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('response', (response) => {
    if (response.status() === 404 && !/\/api\/(status|floors)$/.test(response.url())) problems.push(`404: ${response.url()}`);
  });
  await page.goto(server.url);
  await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
  return { page, context, problems };
}

async function showPanel(page, name) {
  await page.getByRole('tab', { name }).click();
}

async function mapFrame(page) {
  return JSON.parse(await page.locator('#map').getAttribute('data-frame'));
}

async function frames(page) {
  return Number(await page.locator('#map').getAttribute('data-frames'));
}

// The page point of a plan point (metres).
async function pagePoint(page, x, y) {
  const box = await page.locator('#map').boundingBox();
  const frame = await mapFrame(page);
  return [box.x + frame.left + x * frame.scale, box.y + frame.top + y * frame.scale];
}

async function canvasPixelAt(page, x, y) {
  return page.evaluate(([px, py]) => {
    const canvas = document.getElementById('map');
    const frame = JSON.parse(canvas.dataset.frame);
    const data = canvas.getContext('2d').getImageData(Math.round(frame.left + px * frame.scale), Math.round(frame.top + py * frame.scale), 1, 1).data;
    return [...data.slice(0, 3)];
  }, [x, y]);
}

async function tagRow(page) {
  const row = page.locator(`#tag-table tr[data-tag="${TAG}"]`);
  await row.waitFor({ timeout: LONG });
  return row;
}

async function tagPlace(page) {
  const row = await tagRow(page);
  return { x: Number(await row.locator('.tag-x').innerText()), y: Number(await row.locator('.tag-y').innerText()) };
}

async function withServer(body) {
  const server = await startServer();
  try {
    await body(server);
  } catch (error) {
    error.message += `\n--- server log (end) ---\n${server.log().slice(-3000)}`;
    throw error;
  } finally {
    await server.stop();
  }
}

describe('console on a fresh start', () => {
  test('the plan size is asked for and set with the scale tool; refused sizes show the size in use', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      // The plan's size is still its pixel count: the prompt says so.
      const prompt = page.locator('#plan-prompt');
      await prompt.waitFor({ state: 'visible', timeout: LONG });
      assert.match(await prompt.innerText(), /still its pixel count \(600 × 600 m\)/);

      // Two points 300 px of the image apart (half the width), 3 m apart in reality.
      await page.click('#scale-start');
      for (const [x, y] of [[150, 300], [450, 300]]) {
        const [px, py] = await pagePoint(page, x, y);
        await page.mouse.click(px, py);
      }
      await page.locator('#scale-form').waitFor({ state: 'visible', timeout: LONG });
      await page.fill('#scale-distance', '0');
      await page.click('#scale-apply');
      assert.match(await page.locator('#scale-distance-error').innerText(), /positive number/);
      await page.fill('#scale-distance', '3');
      await page.click('#scale-apply');
      await page.locator('#plan-caption', { hasText: 'Floor plan 6 × 6 m' }).waitFor({ timeout: LONG });
      await prompt.waitFor({ state: 'hidden', timeout: LONG });
      assert.deepEqual((await api(server, 'GET', '/api/floorplan_size')).body.floor_plan_size_x, 6);

      // Sizes the page refuses are marked at their field, with a short text.
      await showPanel(page, 'Settings');
      const cases = [
        { x: '1e308', y: '6', field: '#size-x-error', text: /between 0.1 and 100000 m/ },
        { x: '6', y: '0.001', field: '#size-y-error', text: /between 0.1 and 100000 m/ },
      ];
      for (const { x, y, field, text } of cases) {
        await page.fill('#size-x', x);
        await page.fill('#size-y', y);
        await page.click('#size-apply');
        await waitUntil(async () => text.test(await page.locator(field).innerText()), LONG, `the error at ${field}`);
      }
      // A size the server refuses: the fields show the size in use again.
      await page.fill('#size-x', '10');
      await page.fill('#size-y', '5');
      await page.click('#size-apply');
      await page.locator('#size-result', { hasText: "does not match image's aspect ratio" }).waitFor({ timeout: LONG });
      assert.equal(await page.inputValue('#size-x'), '6');
      assert.equal(await page.inputValue('#size-y'), '6');
      assert.equal(await page.locator('#size-x').getAttribute('aria-invalid'), 'false');

      // A UDP port error sits at its field.
      await page.check('#link-udp');
      await page.fill('#udp-port', '70000');
      await page.click('#link-apply');
      assert.match(await page.locator('#udp-port-error').innerText(), /between 1 and 65535/);
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('the mode shows at all times, a switch to an unset cloud is questioned, restart is asked', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      const badge = page.locator('#mode-badge');
      await badge.locator('text=Mode: local positioning').waitFor({ timeout: LONG });
      await showPanel(page, 'Settings');
      assert.equal(await page.inputValue('#cloud-url'), '');

      // No cloud URL: the switch asks first, and cancelling keeps local mode.
      await page.click('#mode-cloud');
      const dialog = page.locator('#confirm-dialog');
      await dialog.locator('text=No cloud service URL is set').waitFor({ timeout: LONG });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal((await api(server, 'GET', '/api/ui')).body.ui, 'local');
      assert.equal(await badge.getAttribute('data-mode'), 'local');

      // The cloud URLs: a bad one is marked at its field, a good one is stored.
      await page.fill('#cloud-url', 'ftp://127.0.0.1/');
      await page.click('#cloud-urls-apply');
      assert.match(await page.locator('#cloud-url-error').innerText(), /http:\/\/ or https:\/\//);
      await page.fill('#cloud-url', 'http://127.0.0.1:9/api');
      await page.click('#cloud-urls-apply');
      await page.locator('#cloud-urls-result', { hasText: 'after a restart' }).waitFor({ timeout: LONG });
      const stored = JSON.parse(fs.readFileSync(path.join(server.folder, 'config.json'), 'utf8'));
      assert.equal(stored.kivotra_url, 'http://127.0.0.1:9/api');
      assert.equal((await api(server, 'POST', '/api/cloud_urls', { kivotra_url: 'javascript:alert(1)' })).status, 400);

      // With a URL set, the switch goes ahead without the question, and the badge follows.
      await page.click('#mode-cloud');
      await badge.locator('text=Mode: cloud positioning').waitFor({ timeout: LONG });
      assert.equal(await dialog.isVisible(), false);
      await page.click('#mode-local');
      await badge.locator('text=Mode: local positioning').waitFor({ timeout: LONG });

      // Restart asks first.
      await page.click('#restart');
      await dialog.locator('text=Restart the server?').waitFor({ timeout: LONG });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(server.log().split('Serving on').length - 1, 1, 'no restart after Cancel');

      // Messages take no room when there are none, and can be dismissed.
      const slot = await page.locator('.message-slot').boundingBox();
      await waitUntil(async () => (await page.locator('#messages .message').count()) > 0, LONG, 'a message');
      const mapBefore = await page.locator('#map').boundingBox();
      await page.evaluate(() => {
        for (const close of document.querySelectorAll('#messages .message-close')) close.click();
      });
      await page.locator('#messages').waitFor({ state: 'hidden', timeout: LONG });
      assert.deepEqual(await page.locator('#map').boundingBox(), mapBefore, 'messages never move the map');
      assert.ok(slot.height <= 40, `the message row is one line high (${slot.height} px)`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('a plan of another shape is announced before and after the upload', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
      await page.reload();
      await page.locator('#plan-caption', { hasText: 'Floor plan 6 × 6 m' }).waitFor({ timeout: LONG });
      await showPanel(page, 'Settings');
      const base64 = await page.evaluate(async () => {
        const canvas = new OffscreenCanvas(300, 150);
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#202020';
        ctx.fillRect(0, 0, 300, 150);
        const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
        let text = '';
        for (const b of bytes) text += String.fromCharCode(b);
        return btoa(text);
      });
      await page.setInputFiles('#plan-file', { name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') });
      await page.locator('#plan-preview-info', { hasText: 'aspect ratio differs' }).waitFor({ timeout: LONG });
      await page.click('#plan-upload');
      const dialog = page.locator('#confirm-dialog');
      await dialog.locator('text=Upload a plan of another shape?').waitFor({ timeout: LONG });
      await dialog.getByRole('button', { name: 'Upload' }).click();
      await page.locator('#plan-prompt', { hasText: 'still its pixel count (300 × 150 m)' }).waitFor({ timeout: LONG });
      await waitUntil(async () => /its size was reset to 300 × 150 m/.test(await page.locator('#messages').innerText()), LONG, 'the warning after the upload');
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});

describe('console with the simulator running', () => {
  let server;
  let simulator;
  before(async () => {
    server = await startServer();
    const udpPort = await freeUdpPort();
    simulator = await startAnchorsim(udpPort);
    await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
    await api(server, 'POST', '/api/udp', { port: String(udpPort) });
    await waitUntil(async () => (await api(server, 'GET', '/api/rescan')).body.anchors?.length === 4, LONG, 'the four anchors');
    // Placed in reverse, so the cards' order is not the order of placing.
    for (const a of [...SIMULATED_ANCHORS].reverse()) {
      const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
      assert.equal((await api(server, 'POST', '/api/anchor', { mac: a.mac, config })).body.success, true);
    }
  });
  after(async () => {
    await simulator?.stop();
    await server?.stop();
  });

  test('anchor cards keep MAC order and show the state the stream tells', async () => {
    const { page, context, problems } = await openPage(server);
    await tagRow(page);
    const macs = await page.locator('form.anchor-card').evaluateAll((forms) => forms.map((f) => f.dataset.mac));
    assert.deepEqual(macs, SIMULATED_ANCHORS.map((a) => a.mac).sort());
    // Without "/api/status" every anchor whose angles come in is online.
    for (const { mac } of SIMULATED_ANCHORS) {
      await page.locator(`form.anchor-card[data-mac="${mac}"] .anchor-state[data-state=online]`).waitFor({ timeout: LONG });
    }
    // Tilt and height have ranges of their own.
    const card = page.locator(`form.anchor-card[data-mac="${SIMULATED_ANCHORS[0].mac}"]`);
    for (const [field, value] of [['tiltAngle', '95'], ['z', '-50']]) {
      await card.locator(`input[name=${field}]`).fill(value);
      await card.getByRole('button', { name: 'Save' }).click();
      await waitUntil(async () => (await card.locator(`input[name=${field}]`).getAttribute('aria-invalid')) === 'true', LONG, `${field} marked`);
      await card.locator(`input[name=${field}]`).fill('0');
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('anchor states come from /api/status when the server has it', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const [first, second, ...rest] = SIMULATED_ANCHORS;
    await page.route('**/api/status', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          anchors: [
            { mac: first.mac, port: '', link: 'udp', configured: true, reports_per_s: 19.5, last_report_ms_ago: 40, parse_errors: 0, state: 'online' },
            { mac: second.mac, port: '', link: 'udp', configured: true, reports_per_s: 0, last_report_ms_ago: 12000, parse_errors: 3, state: 'silent' },
            ...rest.map((a) => ({ mac: a.mac, port: '', link: 'udp', configured: true, reports_per_s: 0, last_report_ms_ago: null, parse_errors: 0, state: 'gone' })),
          ],
          tags: [],
          server: { uptime_s: 10, version: 'test', mode: 'local', link: 'udp', reports_total: 1, angles_tags_cut: 1200 },
        }),
      }),
    );
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    const state = (mac) => page.locator(`form.anchor-card[data-mac="${mac}"]`);
    await state(second.mac).locator('.anchor-state[data-state=silent]').waitFor({ timeout: LONG });
    assert.match(await state(first.mac).locator('.anchor-figures').innerText(), /19\.5 reports\/s · last report just now/);
    assert.match(await state(second.mac).locator('.anchor-figures').innerText(), /12 s ago · 3 unreadable/);
    assert.equal(await state(rest[1].mac).locator('.anchor-state').innerText(), 'gone');
    // Tags the server had to leave out of the stream's message are named, not silently missing.
    assert.equal(await page.locator('#stream-cut').innerText(), '1,200 tags not on the map: too many for one stream message');
    assert.match(await state(rest[1].mac).locator('.anchor-figures').innerText(), /never/);
    // The map's dot of a gone anchor is red, of an online one green.
    const dot = async (a) => {
      const frame = await mapFrame(page);
      return page.evaluate(([x, y]) => [...document.getElementById('map').getContext('2d').getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)], [frame.left + a.x * frame.scale + 6.75, frame.top + a.y * frame.scale - 6.75]);
    };
    await waitUntil(async () => JSON.stringify(await dot(rest[1])) === JSON.stringify([211, 47, 47]), LONG, 'a red dot');
    // The simulated tag walks the room and may be drawn over a dot for a moment: wait it out.
    await waitUntil(async () => JSON.stringify(await dot(first)) === JSON.stringify([30, 158, 58]), LONG, 'a green dot');
    // The anchor in the bottom-right corner is drawn whole; the scale bar's box does not cover it.
    const corner = async () => page.evaluate(([x, y]) => [...document.getElementById('map').getContext('2d').getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)], await (async () => {
      const frame = await mapFrame(page);
      return [frame.left + 6 * frame.scale + 3, frame.top + 6 * frame.scale + 3];
    })());
    await waitUntil(async () => JSON.stringify(await corner()) === JSON.stringify([232, 89, 12]), LONG, 'the corner anchor drawn whole');
    await context.close();
  });

  test('the tag list sorts, follows, hides and names; stale and lost are honest while the simulator stops', async () => {
    const { page, context, problems } = await openPage(server, { clock: true });
    const row = await tagRow(page);
    await row.locator('.tag-state', { hasText: 'live' }).waitFor({ timeout: LONG });
    assert.equal(await row.locator('.tag-anchors').innerText(), '4');

    // Sorting by a column marks it and flips on a second click.
    const header = page.locator('#tag-table th[data-key=rate]');
    await header.getByRole('button').click();
    assert.equal(await header.getAttribute('aria-sort'), 'ascending');
    await header.getByRole('button').click();
    assert.equal(await header.getAttribute('aria-sort'), 'descending');

    // A click on the row follows the tag: the view zooms in and keeps it in the middle.
    const fitted = await mapFrame(page);
    await row.click();
    await waitUntil(async () => (await row.getAttribute('class')).includes('followed'), LONG, 'the followed row');
    await waitUntil(
      () =>
        page.evaluate(async ([tagId, fittedScale]) => {
          // The page's own tracker and map, read at one moment: the tag moves.
          const { consoleReady } = await import('/js/console_context.js');
          const { tracker } = await consoleReady;
          const tag = tracker.tags.get(tagId);
          const canvas = document.getElementById('map');
          const frame = JSON.parse(canvas.dataset.frame);
          const [px, py] = [frame.left + tag.x * frame.scale, frame.top + tag.y * frame.scale];
          return frame.scale > fittedScale * 1.9 && Math.abs(px - canvas.clientWidth / 2) < 3 && Math.abs(py - canvas.clientHeight / 2) < 3;
        }, [TAG, fitted.scale]),
      LONG,
      'the tag in the middle of the zoomed map',
    );
    await row.click();
    await page.click('#zoom-fit');
    await waitUntil(async () => (await mapFrame(page)).scale === fitted.scale, LONG, 'the fitted plan');

    // A display name, kept by the server for every browser.
    await row.locator('.tag-name-input').fill('Forklift 7');
    await row.locator('.tag-name-input').press('Enter');
    await waitUntil(async () => (await api(server, 'GET', '/api/tags/names')).body.names?.[TAG] === 'Forklift 7', LONG, 'the stored name');
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(server.folder, 'tag_names.json'), 'utf8')), { [TAG]: 'Forklift 7' });
    for (const bad of [{ tag: TAG, name: 'x'.repeat(65) }, { tag: '../etc', name: 'a' }, { tag: TAG, name: 'a\nb' }, { tag: TAG }]) {
      assert.equal((await api(server, 'POST', '/api/tags/names', bad)).status, 400, JSON.stringify(bad));
    }
    // Another site's page cannot rename tags.
    const foreign = await fetch(`http://127.0.0.1:${server.port}/api/tags/names`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: 'http://evil.example' },
      body: JSON.stringify({ tag: TAG, name: 'pwned' }),
    });
    assert.equal(foreign.status, 403);
    assert.equal((await api(server, 'GET', '/api/tags/names')).body.names[TAG], 'Forklift 7');

    // The simulator stops: the tag turns stale at once (its record's report time stands still,
    // though the stream repeats it), then lost; the map draws nothing while nothing changes.
    process.kill(simulator.pid, 'SIGSTOP');
    try {
      await row.locator('.tag-state', { hasText: 'stale' }).waitFor({ timeout: LONG });
      const { x, y } = await tagPlace(page);
      await row.locator('.tag-rate', { hasText: /^0\.0 \/s$/ }).waitFor({ timeout: LONG });
      // Nothing changes now but the clock: once the trail has gone, no redraw until the tag
      // turns lost.
      await waitUntil(async () => {
        const before = await frames(page);
        await new Promise((resolve) => setTimeout(resolve, 1500));
        return (await frames(page)) === before;
      }, LONG, 'a map that stays still');
      // Faded on the map, then hidden once hidden by the user.
      const faded = await canvasPixelAt(page, x, y);
      await row.locator('.tag-shown-input').uncheck();
      await waitUntil(async () => JSON.stringify(await canvasPixelAt(page, x, y)) !== JSON.stringify(faded), LONG, 'the hidden tag gone from the map');
      await row.locator('.tag-shown-input').check();
      await waitUntil(async () => JSON.stringify(await canvasPixelAt(page, x, y)) === JSON.stringify(faded), LONG, 'the tag back on the map');

      // Zoom about the tag under the pointer keeps it there; a drag on empty space pans.
      const [tx, ty] = await pagePoint(page, x, y);
      await page.mouse.move(tx, ty);
      await page.mouse.wheel(0, -400);
      await waitUntil(async () => (await mapFrame(page)).scale > fitted.scale * 1.3, LONG, 'the zoom');
      const [zx, zy] = await pagePoint(page, x, y);
      assert.ok(Math.hypot(zx - tx, zy - ty) < 1.5, `the tag stays under the pointer (${tx},${ty} -> ${zx},${zy})`);
      assert.match(await page.locator('#map-tooltip').innerText(), /Forklift 7 \(FACE00000001\)/);
      // Empty space: a point of the canvas well away from every anchor and the tag.
      const box = await page.locator('#map').boundingBox();
      const zoomedFrame = await mapFrame(page);
      const taken = [...SIMULATED_ANCHORS, { x, y }].map((p) => [box.x + zoomedFrame.left + p.x * zoomedFrame.scale, box.y + zoomedFrame.top + p.y * zoomedFrame.scale]);
      const candidates = [];
      for (let i = 1; i < 8; i += 1) for (let j = 1; j < 8; j += 1) candidates.push([box.x + (box.width * i) / 8, box.y + (box.height * j) / 8]);
      const [sx, sy] = candidates.find(([cx, cy]) => taken.every(([ax, ay]) => Math.hypot(cx - ax, cy - ay) > 60 && Math.hypot(cx + 80 - ax, cy - 40 - ay) > 60));
      await page.mouse.move(sx, sy);
      await page.mouse.down();
      await page.mouse.move(sx + 80, sy - 40, { steps: 4 });
      await page.mouse.up();
      // The last move is drawn at the next animation frame, which a busy machine may not have
      // reached yet: wait for the drawn frame, then hold it to the drag's exact length.
      let panned = [];
      await waitUntil(async () => {
        panned = await pagePoint(page, x, y);
        return Math.abs(panned[0] - zx - 80) < 1.5 && Math.abs(panned[1] - zy + 40) < 1.5;
      }, LONG, 'the drawn pan').catch(() => {});
      const [qx, qy] = panned;
      assert.ok(Math.abs(qx - zx - 80) < 1.5 && Math.abs(qy - zy + 40) < 1.5, `panned by the drag (${zx},${zy} -> ${qx},${qy})`);
      await page.click('#zoom-fit');

      // Feet: the list and the headers speak feet.
      await page.selectOption('#units', 'ft');
      await page.locator('#tag-table th[data-key=x]', { hasText: 'x (ft)' }).waitFor({ timeout: LONG });
      assert.ok(Math.abs(Number(await row.locator('.tag-x').innerText()) - x / 0.3048) < 0.02);
      await page.selectOption('#units', 'm');
      await waitUntil(async () => {
        const before = await frames(page);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        return (await frames(page)) === before;
      }, LONG, 'the map still again');

      await page.clock.fastForward(31000);
      await row.locator('.tag-state', { hasText: 'lost' }).waitFor({ timeout: LONG });
      await waitUntil(async () => JSON.stringify(await canvasPixelAt(page, x, y)) !== JSON.stringify(faded), LONG, 'the lost tag gone from the map');
    } finally {
      process.kill(simulator.pid, 'SIGCONT');
    }
    // The page's clock was moved on; a reload measures it against the server's again. The name
    // comes back from the server, and the running simulator makes the tag live again.
    await page.reload();
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    await waitUntil(async () => (await (await tagRow(page)).locator('.tag-name-input').inputValue()) === 'Forklift 7', LONG, 'the name after a reload');
    await (await tagRow(page)).locator('.tag-state', { hasText: 'live' }).waitFor({ timeout: LONG });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('show rays is remembered, and the configuration goes out to a file and back', async () => {
    const { page, context, problems } = await openPage(server);
    await page.check('#show-rays');
    await page.reload();
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    assert.equal(await page.isChecked('#show-rays'), true);

    const download = page.waitForEvent('download');
    await page.click('#export-anchors');
    const file = await (await download).path();
    const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(exported.format, 'aoa-anchor-configuration');
    assert.deepEqual(exported.anchors.map((a) => a.mac).sort(), SIMULATED_ANCHORS.map((a) => a.mac).sort());

    // Another placement at the server, then the file brings the exported one back.
    const moved = SIMULATED_ANCHORS[1];
    const config = { x: 3, y: 3, z: 1, azimuthAngle: 10, tiltAngle: 0, angleMin: -90, angleMax: 90 };
    await api(server, 'POST', '/api/anchor', { mac: moved.mac, config });
    const withUnknown = { ...exported, anchors: [...exported.anchors, { mac: '02:00:00:00:00:99', config }] };
    await page.setInputFiles('#import-anchors', { name: 'anchors.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(withUnknown)) });
    const dialog = page.locator('#confirm-dialog');
    await dialog.locator('text=4 anchor(s) of the list').waitFor({ timeout: LONG });
    await dialog.getByRole('button', { name: 'Import' }).click();
    await waitUntil(async () => {
      const anchors = (await api(server, 'GET', '/api/anchors')).body.anchors;
      return anchors.find((a) => a.mac === moved.mac)?.config?.x === moved.x;
    }, LONG, 'the imported placement at the server');
    assert.match(await page.locator('#messages').innerText(), /02:00:00:00:00:99 is not in the server's list/);
    await page.setInputFiles('#import-anchors', { name: 'other.json', mimeType: 'application/json', buffer: Buffer.from('{"hello": 1}') });
    await waitUntil(async () => /not an exported anchor configuration/.test(await page.locator('#messages').innerText()), LONG, 'the refusal');

    // After Clear, loading the saved configuration says that it scanned instead.
    await page.click('#clear-anchors');
    await dialog.getByRole('button', { name: 'Clear anchors' }).click();
    await page.locator('form.anchor-card').first().waitFor({ state: 'detached', timeout: LONG });
    await page.click('#load-saved-anchors');
    await waitUntil(async () => /No saved anchor configuration: the server scanned instead and found 4 anchor\(s\), none configured yet/.test(await page.locator('#messages').innerText()), LONG, 'the scan message');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
