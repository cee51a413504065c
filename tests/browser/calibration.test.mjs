// The Calibrate panel in a real browser against the real server and simulator: the simulated tag
// stands still; a stand is recorded by a click on the map, and the server's real solve of that one
// point names the anchor and why it cannot fit; then, with the solve's answer given by the test,
// the panel lists each anchor's residuals and change, Apply asks first and sends the apply, and
// Undo sends the undo.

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

// Clicks the map at a floor-plan point (metres).
async function clickPlan(page, x, y) {
  const frame = await page.evaluate(() => JSON.parse(document.getElementById('map').dataset.frame));
  const box = await page.locator('#map').boundingBox();
  await page.mouse.click(box.x + frame.left + x * frame.scale, box.y + frame.top + y * frame.scale);
}

test('a stand recorded on the map, solved, applied after a question and undone', { timeout: 300000 }, async () => {
  const server = await startServer();
  const udpPort = await freeUdpPort();
  // The tag stands at (1.5, 4.5) m.
  const simulator = await startAnchorsim(udpPort, ['--speed', '0']);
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
    await waitUntil(() => page.evaluate(() => Boolean(document.getElementById('map').dataset.frame)), LONG, 'the map frame');

    await page.locator('#calibration-tag').scrollIntoViewIfNeeded();
    await page.fill('#calibration-tag', TAG);
    await page.click('#calibration-stand');
    await clickPlan(page, 1.5, 4.5);
    await page.locator('#calibration-stands li', { hasText: '(1.50, 4.50) m' }).waitFor({ timeout: LONG });
    // The page's stream keeps direction finding on; the server keeps the bearings.
    await waitUntil(async () => (await api(server, 'GET', '/api/calibration')).bearings >= 200, LONG, 'bearings kept');
    await page.click('#calibration-moved');

    const solves = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/calibration/solve')) solves.push(request.postDataJSON());
    });
    await page.click('#calibration-solve');
    await page.locator('#calibration-state', { hasText: 'one line from the anchor' }).waitFor({ timeout: LONG });
    assert.match(await page.locator('#calibration-state').innerText(), /anchor 02:F1:A7:9\d:0\d:02/);
    assert.equal(solves.length, 1);
    assert.equal(solves[0].tag, TAG);
    assert.deepEqual(solves[0].fit, ['heading', 'position']);
    assert.equal(solves[0].truth.length, 2);
    assert.deepEqual([solves[0].truth[0].x, solves[0].truth[0].y], [1.5, 4.5]);
    assert.ok(solves[0].truth[1].time > solves[0].truth[0].time);

    // The answer of a solve with enough points, and the apply and undo it leads to.
    const pose = (x, y, azimuthAngle) => ({ x, y, z: 0, azimuthAngle, tiltAngle: 0 });
    const solved = {
      success: true,
      anchors: [{ mac: SIMULATED_ANCHORS[0].mac, before: pose(0, 0, 45), after: pose(0.1, -0.05, 47.5), rms_deg_before: 2.6, rms_deg_after: 0.9, samples: 612 }],
    };
    const sent = [];
    await page.route('**/api/calibration/*', async (route) => {
      const name = new URL(route.request().url()).pathname.split('/').pop();
      sent.push(name);
      const body = name === 'solve' ? solved : { success: true, anchors: [] };
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    });
    await page.click('#calibration-solve');
    const row = page.locator(`#calibration-results tr[data-mac="${SIMULATED_ANCHORS[0].mac}"]`);
    await row.waitFor({ timeout: LONG });
    const cells = await row.locator('td').allInnerTexts();
    assert.deepEqual(cells, [SIMULATED_ANCHORS[0].mac, '2.60°', '0.90°', '+2.50°', '0.112 m', '612']);

    // Apply asks first: cancelled, nothing is sent; confirmed, the apply goes out.
    await page.click('#calibration-apply');
    await page.locator('#confirm-dialog .dialog-cancel').click();
    await page.click('#calibration-apply');
    await page.locator('#confirm-dialog .dialog-confirm').click();
    await page.locator('#calibration-state', { hasText: 'Applied' }).waitFor({ timeout: LONG });
    await page.click('#calibration-undo');
    await page.locator('#calibration-state', { hasText: 'replaced poses are back' }).waitFor({ timeout: LONG });
    assert.deepEqual(sent, ['solve', 'apply', 'undo']);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await simulator.stop();
    await server.stop();
  }
});
