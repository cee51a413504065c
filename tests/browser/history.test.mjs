// History and zones in a real browser against the real server and simulator: the simulated tag's
// recorded trace is loaded and replayed with the slider and at 60x, the CSV link names the range,
// and a zone drawn by clicking four corners on the map is saved in metres, entered by the tag,
// renamed and deleted.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, TAG, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';


let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function api(server, method, pathname, json) {
  const init = { method };
  if (json !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(json);
  }
  const response = await fetch(`http://127.0.0.1:${server.port}${pathname}`, init);
  return response.json();
}

test('a recorded trace replays and a zone drawn on the map is entered', { timeout: 300000 }, async () => {
  const server = await startServer();
  const udpPort = await freeUdpPort();
  const simulator = await startAnchorsim(udpPort);
  try {
    await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
    assert.equal((await api(server, 'POST', '/api/udp', { port: String(udpPort) })).success, true);
    assert.equal((await api(server, 'GET', '/api/rescan')).anchors.length, 4);
    for (const a of SIMULATED_ANCHORS) {
      const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
      await api(server, 'POST', '/api/anchor', { mac: a.mac, config });
    }
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });

    // The page's stream keeps direction finding on: rows come once a second.
    await waitUntil(async () => {
      const answer = await api(server, 'GET', `/api/history?tag=${TAG}`);
      return answer.rows?.length >= 4;
    }, LONG, 'four recorded rows');

    // The picker is filled when the tab opens; a reload starts on the first tab again.
    const openHistory = () => page.getByRole('tab', { name: 'History', exact: true }).click();
    await openHistory();
    await waitUntil(async () => (await page.locator(`#history-tag option[value="${TAG}"]`).count()) === 1
      || (await page.reload(), await page.locator('body[data-ready=true]').waitFor({ timeout: LONG }), await openHistory(), false),
    LONG, 'the tag in the picker');
    await page.selectOption('#history-tag', TAG);
    await page.fill('#history-from', '');
    await page.fill('#history-to', '');
    await page.click('#history-load');
    await page.locator('#history-state', { hasText: 'rows' }).waitFor({ timeout: LONG });
    assert.equal(await page.locator('#history-state').getAttribute('data-index'), '0');
    const href = await page.locator('#history-csv').getAttribute('href');
    assert.match(href, new RegExp(`^/api/history.csv\\?tag=${TAG}`));

    // The slider at its end shows the last row; 60x from the start reaches the end by itself.
    const max = await page.locator('#history-slider').getAttribute('max');
    await page.locator('#history-slider').fill(max);
    const last = Number(await page.locator('#history-state').getAttribute('data-index'));
    assert.ok(last >= 3, `the last row's index, ${last}`);
    await page.locator('#history-slider').fill(await page.locator('#history-slider').getAttribute('min'));
    await page.selectOption('#history-speed', '60');
    await page.click('#history-play');
    await page.locator('#history-play', { hasText: 'Play' }).waitFor({ timeout: LONG });
    assert.equal(Number(await page.locator('#history-state').getAttribute('data-index')), last);

    // A zone over the whole plan: four clicks at the plan's corners (just inside) on the map.
    const frame = JSON.parse(await page.locator('#map').getAttribute('data-frame'));
    const box = await page.locator('#map').boundingBox();
    await page.getByRole('tab', { name: 'Zones', exact: true }).click();
    await page.fill('#zone-name', 'whole plan');
    await page.click('#zone-draw');
    for (const [x, y] of [[0.1, 0.1], [5.9, 0.1], [5.9, 5.9], [0.1, 5.9]]) {
      await page.mouse.click(box.x + frame.left + x * frame.scale, box.y + frame.top + y * frame.scale);
    }
    await page.locator('#zone-state', { hasText: '4 points' }).waitFor({ timeout: LONG });
    await page.click('#zone-finish');
    await page.locator('#zone-state', { hasText: 'saved' }).waitFor({ timeout: LONG });
    const zones = (await api(server, 'GET', '/api/zones')).zones;
    assert.equal(zones.length, 1);
    assert.equal(zones[0].name, 'whole plan');
    zones[0].polygon.forEach(([x, y], i) => {
      const [ex, ey] = [[0.1, 0.1], [5.9, 0.1], [5.9, 5.9], [0.1, 5.9]][i];
      assert.ok(Math.abs(x - ex) < 0.05 && Math.abs(y - ey) < 0.05, `corner ${i}: ${x}, ${y} of ${JSON.stringify(zones[0].polygon)}, frame ${JSON.stringify(frame)}, box ${JSON.stringify(box)}`);
    });

    // The tag is inside: the list names it and the event shows.
    await page.locator(`#zone-list li[data-zone="${zones[0].id}"]`, { hasText: TAG }).waitFor({ timeout: LONG });
    await page.locator('#zone-events li', { hasText: `${TAG} entered whole plan` }).waitFor({ timeout: LONG });

    await page.locator(`#zone-list li[data-zone="${zones[0].id}"] button`, { hasText: 'Rename' }).click();
    await page.getByLabel('New name for zone "whole plan"').fill('floor');
    await page.getByRole('button', { name: 'Save name' }).click();
    await page.locator(`#zone-list li[data-zone="${zones[0].id}"]`, { hasText: 'floor' }).waitFor({ timeout: LONG });
    await page.locator(`#zone-list li[data-zone="${zones[0].id}"] button`, { hasText: 'Delete' }).click();
    await page.locator('#confirm-dialog .dialog-confirm').click();
    await page.locator('#zone-events li', { hasText: `${TAG} left floor` }).waitFor({ timeout: LONG });
    assert.deepEqual((await api(server, 'GET', '/api/zones')).zones, []);
    assert.deepEqual(problems, []);
    await context.close();
  } catch (error) {
    error.message += `\n--- server log (end) ---\n${server.log().slice(-4000)}`;
    throw error;
  } finally {
    await simulator.stop();
    await server.stop();
  }
});
