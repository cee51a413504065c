// The user interface in Chromium through the reverse proxy of packaging/nginx/aoa-positioning.conf
// (TLS, basic auth), the site's name resolved to 127.0.0.1 by the browser itself: with the site's
// host listed, the page, the map, its POSTs and both position streams work; in read-only mode the
// tag still moves on the live map while a change shows the server's refusal, and the same change
// works on 127.0.0.1.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { PASSWORD, PROXY_ADDRESS, SITE_NAME, USER, startNginx } from './proxy_support.mjs';
import { LONG, SIMULATED_ANCHORS, TAG, freeTcpPort, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';


let browser;
before(async () => {
  browser = await launchBrowser([`--host-resolver-rules=MAP ${SITE_NAME} 127.0.0.1`, '--ignore-certificate-errors']);
});
after(async () => {
  await browser?.close();
});

// nginx in front of a server that lists the site's host and trusts the proxy, and the simulator.
// Each needs the other's port before it starts; when the server's, picked free, was taken
// meanwhile, both start again on new ports.
async function startSite(readOnly) {
  for (let attempt = 0; ; attempt += 1) {
    const upstreamPort = await freeTcpPort();
    const nginx = await startNginx(upstreamPort);
    try {
      const server = await startServer({
        port: upstreamPort,
        config: {
          current_floor_plan: 'floor_plan_demo_6x6.png', floor_plan_size_x: 6, floor_plan_size_y: 6,
          use_orvane: false, use_pelcor: true, use_udp: false, use_serial: true, logging: false, udp_port: 54444,
          use_websocket: false, kivotra_url: '', kivotra_service_url: '',
          allowed_hosts: [nginx.host], trusted_proxies: [PROXY_ADDRESS], read_only_remote: readOnly,
        },
      });
      return { nginx, server };
    } catch (error) {
      await nginx.stop();
      if (!error.message.includes('Unable to serve on') || attempt === 4) throw error;
    }
  }
}

async function withSite({ readOnly }, body) {
  const { nginx, server } = await startSite(readOnly);
  let simulator;
  try {
    const udpPort = await freeUdpPort();
    simulator = await startAnchorsim(udpPort);
    await body({ nginx, server, udpPort });
  } catch (error) {
    error.message += `\n--- server log (end) ---\n${server?.log().slice(-4000)}\n--- nginx ---\n${nginx.errors().slice(-2000)}`;
    throw error;
  } finally {
    await simulator?.stop();
    await server?.stop();
    await nginx.stop();
  }
}

// A request made directly on the server's loopback address.
async function direct(server, method, pathname, json) {
  const init = { method };
  if (json !== undefined) Object.assign(init, { body: JSON.stringify(json), headers: { 'Content-Type': 'application/json' } });
  const response = await fetch(`http://127.0.0.1:${server.port}${pathname}`, init);
  return response.json();
}

// A page of the site, with a watch on page errors and on any request that goes elsewhere.
async function openSitePage(nginx) {
  const context = await browser.newContext({ httpCredentials: { username: USER, password: PASSWORD }, viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol) && url.host !== nginx.host) problems.push(`request to another host: ${request.url()}`);
  });
  await page.goto(nginx.url);
  await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
  return { page, context, problems };
}

// The page's own fetch, as its scripts make it (same origin, the login cached).
function pageFetch(page, method, pathname, json) {
  return page.evaluate(async ([m, p, j]) => {
    const init = { method: m };
    if (j !== null) Object.assign(init, { body: JSON.stringify(j), headers: { 'Content-Type': 'application/json' } });
    const response = await fetch(p, init);
    return { status: response.status, body: await response.json() };
  }, [method, pathname, json ?? null]);
}

// The first message of a websocket that the page opens on its own origin.
function firstStreamMessage(page, pathname) {
  return page.evaluate((p) => new Promise((resolve, reject) => {
    const socket = new WebSocket(`wss://${location.host}${p}`);
    const timer = setTimeout(() => reject(new Error(`no message on ${p}`)), 60000);
    socket.onmessage = (event) => {
      clearTimeout(timer);
      socket.close();
      resolve(JSON.parse(event.data));
    };
    socket.onerror = () => reject(new Error(`${p} failed`));
  }), pathname);
}

async function tagPosition(page) {
  const row = page.locator(`#tag-table tr[data-tag="${TAG}"]`);
  if ((await row.count()) === 0) return null;
  return { x: Number(await row.locator('.tag-x').innerText()), y: Number(await row.locator('.tag-y').innerText()) };
}

async function tagMoves(page) {
  const start = await waitUntil(() => tagPosition(page), LONG, `${TAG} in the tag table`);
  await waitUntil(async () => {
    const now = await tagPosition(page);
    return now && (now.x !== start.x || now.y !== start.y);
  }, LONG, `${TAG} to move`);
}

describe('the user interface through the reverse proxy', () => {
  test('with the site\'s host listed, the page, the map, the POSTs and both streams work', async () => {
    await withSite({ readOnly: false }, async ({ nginx, udpPort }) => {
      const { page, context, problems } = await openSitePage(nginx);
      await page.locator('#plan-caption', { hasText: '(600 × 600 px)' }).waitFor({ timeout: LONG });
      assert.equal((await pageFetch(page, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 })).status, 200);
      const link = await pageFetch(page, 'POST', '/api/udp', { port: String(udpPort) });
      assert.equal(link.body.success, true, JSON.stringify(link.body));
      const scan = await pageFetch(page, 'GET', '/api/rescan');
      assert.equal(scan.body.anchors.length, SIMULATED_ANCHORS.length, JSON.stringify(scan.body));
      for (const a of SIMULATED_ANCHORS) {
        const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
        assert.equal((await pageFetch(page, 'POST', '/api/anchor', { mac: a.mac, config })).status, 200);
      }
      // The live map streams "/ws/angles"; the lean stream answers the page as well.
      await tagMoves(page);
      const lean = await firstStreamMessage(page, '/ws/positions');
      assert.ok(Array.isArray(lean) && lean.some((p) => p.tag === TAG), JSON.stringify(lean));
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('read-only: the tag moves, a change shows the refusal, and works on 127.0.0.1', async () => {
    await withSite({ readOnly: true }, async ({ nginx, server, udpPort }) => {
      // Set up at the desk.
      assert.equal((await direct(server, 'POST', '/api/udp', { port: String(udpPort) })).success, true);
      assert.equal((await direct(server, 'GET', '/api/rescan')).anchors.length, SIMULATED_ANCHORS.length);
      for (const a of SIMULATED_ANCHORS) {
        await direct(server, 'POST', '/api/anchor', { mac: a.mac, config: { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 } });
      }
      const { page, context, problems } = await openSitePage(nginx);
      await tagMoves(page);
      const lean = await firstStreamMessage(page, '/ws/positions');
      assert.ok(Array.isArray(lean), JSON.stringify(lean));

      // A change through the page: refused, and the page says why.
      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.fill('#size-x', '5');
      await page.fill('#size-y', '5');
      await page.click('#size-apply');
      await page.locator('#messages', { hasText: 'read_only_remote' }).waitFor({ timeout: LONG });
      assert.equal((await direct(server, 'GET', '/api/floorplan_size')).floor_plan_size_x, 6);
      // The same change at the desk.
      assert.equal((await direct(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 5, floor_plan_size_y: 5 })).success, true);
      assert.equal((await direct(server, 'GET', '/api/floorplan_size')).floor_plan_size_x, 5);
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});
