// The console of a building, in a real browser against the real server and simulator: one tab
// per floor, each showing its own plan and only its anchors and tags; the selected tag's anchors;
// and a tag that only one anchor hears listed as unlocated with the reason. Two of the four
// simulated anchors are placed on an upper floor. A server without "/api/floors" gets the
// floors from the test (the page then asks the same endpoints it asks a server of floors).

import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, TAG, freeUdpPort, launchBrowser, sourceDir, startAnchorsim, startServer, waitUntil } from './support.mjs';

const UPPER = { level: 1, name: 'Upstairs', size_x: 6, size_y: 6, elevation: 3 };
// Heard by the first simulated anchor only: the test sends its reports itself.
const LONE_TAG = 'FACE000000AA';
const LONE_ANCHOR = '02F1A7910102';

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
    // not JSON
  }
  return { status: response.status, body: json };
}

async function shown(page) {
  return JSON.parse((await page.locator('#map').getAttribute('data-shown')) ?? '{"anchors":[],"tags":[]}');
}

describe('console of a building', () => {
  let browser;
  let server;
  let simulator;
  let sender;
  let sending;
  let serverHasFloors;
  before(async () => {
    browser = await launchBrowser();
    server = await startServer();
    const udpPort = await freeUdpPort();
    simulator = await startAnchorsim(udpPort);
    await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
    await api(server, 'POST', '/api/udp', { port: String(udpPort) });
    serverHasFloors = (await api(server, 'POST', '/api/floors', UPPER)).status !== 404;
    await waitUntil(async () => (await api(server, 'GET', '/api/rescan')).body.anchors?.length === 4, LONG, 'the four anchors');
    // The first two on the ground floor, the other two upstairs.
    for (const [i, a] of SIMULATED_ANCHORS.entries()) {
      const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90, floor: i < 2 ? 0 : 1 };
      const answer = await api(server, 'POST', '/api/anchor', { mac: a.mac, config });
      assert.equal(answer.body?.success, true, JSON.stringify(answer.body));
    }
    sender = dgram.createSocket('udp4');
    sending = setInterval(() => {
      const now = Date.now();
      const line = `+UUDF:${LONE_TAG},-42,10,0,-17,37,${LONE_ANCHOR},,${now},${new Date(now).toISOString().replace('T', ' ').slice(0, 23)},-1.00,-1.00\r\n`;
      sender.send(line, udpPort, '127.0.0.1');
    }, 100);
  });
  after(async () => {
    clearInterval(sending);
    sender?.close();
    await browser?.close();
    await simulator?.stop();
    await server?.stop();
  });

  test('tabs per floor with their plans, anchors and tags; the selected tag\'s anchors; the unlocated tag and why', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    if (!serverHasFloors) {
      await page.route('**/api/floors', (route) =>
        route.fulfill({ json: { floors: [{ level: 0, name: 'Ground floor', size_x: 6, size_y: 6, elevation: 0, plan: '' }, { ...UPPER, plan: '' }] } }),
      );
      await page.route(/\/map\?floor=1$/, (route) => route.fulfill({ contentType: 'image/png', body: fs.readFileSync(path.join(sourceDir, 'floor_plans', 'office_floor_1.png')) }));
    }
    const planRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/map') planRequests.push(new URL(request.url()).search);
    });
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });

    const tabs = page.locator('#floor-tabs [role=tab]');
    await waitUntil(async () => (await tabs.count()) === 2, LONG, 'two floor tabs');
    assert.equal(await tabs.nth(1).textContent(), 'Upstairs');
    assert.equal(await tabs.nth(0).getAttribute('aria-selected'), 'true');
    const ground = SIMULATED_ANCHORS.slice(0, 2).map((a) => a.mac);
    const upstairs = SIMULATED_ANCHORS.slice(2).map((a) => a.mac);
    await waitUntil(async () => JSON.stringify((await shown(page)).anchors.sort()) === JSON.stringify([...ground].sort()), LONG, 'the ground floor anchors only');

    // The simulator's tag shows on the floor its position is on, and on that floor only.
    await waitUntil(async () => (await shown(page)).tags.includes(TAG) || null, LONG, `${TAG} on the ground floor`).catch(() => null);
    const onGround = (await shown(page)).tags.includes(TAG);

    await tabs.nth(1).click();
    assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'true');
    await waitUntil(async () => JSON.stringify((await shown(page)).anchors.sort()) === JSON.stringify([...upstairs].sort()), LONG, 'the upstairs anchors only');
    await waitUntil(() => planRequests.includes('?floor=1'), LONG, 'the upstairs plan');
    if (onGround) {
      assert.ok(!(await shown(page)).tags.includes(TAG), `${TAG} is not shown upstairs as well`);
    } else {
      await waitUntil(async () => (await shown(page)).tags.includes(TAG), LONG, `${TAG} upstairs`);
    }

    // Selecting the tag (its row) names the anchors that hear it.
    await page.locator('#tag-table tbody tr', { hasText: TAG }).first().click();
    const hearing = page.locator('#tag-hearing');
    await waitUntil(async () => /is heard by \d+ anchors?: /.test(await hearing.textContent()), LONG, 'the selected tag\'s anchors');
    const named = (await hearing.textContent()).split(': ')[1].split(', ');
    assert.ok(named.length >= 2, await hearing.textContent());
    for (const mac of named) assert.ok(SIMULATED_ANCHORS.some((a) => a.mac.replaceAll(':', '') === mac.replaceAll(':', '').toUpperCase()), mac);

    // The tag that one anchor hears is unlocated, with the reason.
    const lone = page.locator(`#unlocated-list li[data-tag=${LONE_TAG}]`);
    await lone.waitFor({ timeout: LONG });
    // The count shows where the server's status tells it.
    assert.match(await lone.textContent(), new RegExp(`^${LONE_TAG}: unlocated, heard(, but)? by (1 anchor, )?fewer than min_anchors \\(2\\)( placed anchors)?$`));
    assert.equal(await page.locator('#unlocated-group').isVisible(), true);
    assert.equal(await page.locator(`#unlocated-list li[data-tag=${TAG}]`).count(), 0);

    // The choice of floor survives a reload.
    await page.reload();
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    await waitUntil(async () => (await page.locator('#floor-tabs [aria-selected=true]').textContent()) === 'Upstairs', LONG, 'upstairs chosen again');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
