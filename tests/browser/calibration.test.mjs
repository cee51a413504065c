// The Calibrate panel in a real browser against the real server and simulator. The simulator's
// anchors stand off the poses they are placed with and its tag stands on known points in turn;
// the test clicks each stand on the map while the tag stands there (from the simulator's own log
// of its schedule). One stand alone: the server's solve names an anchor and why it cannot fit.
// Five: Solve lists every anchor's residuals before and after, near the simulator's true poses;
// Apply asks first and saves them; Undo puts the placed poses back. Then a walked path drawn on
// the map goes out as its truth sampled in time.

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

// The simulator's schedule: each measured point, then a rest point, 2 s each, three times round.
const DWELL_S = 2;
const POINTS = [[1.5, 2], [4.5, 1.5], [3, 3.5], [1.5, 4.5], [4.5, 4.8]];
const REST = [0.5, 3];
const SCHEDULE = [0, 1, 2].flatMap(() => POINTS.flatMap((p) => [p, REST]));

// "Tag ... stood at (x, y, z) m from A to B", in the order stood (the log's sinks may each write a
// line: one stand per start).
function stoodIn(log) {
  const stands = new Map();
  for (const m of log.matchAll(/stood at \(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\) m from ([0-9]+) to ([0-9]+)/g)) {
    stands.set(m[4], { x: Number(m[1]), y: Number(m[2]), to: Number(m[5]) });
  }
  return [...stands.values()];
}

// "Anchor 02F1A7910102 placed at ...; true pose x .. m, y .. m, z .. m, azimuthAngle ..", by MAC
// without colons.
function truePosesIn(log) {
  const out = {};
  for (const m of log.matchAll(/Anchor ([0-9A-F]{12}) placed at .*; true pose x ([-0-9.]+) m, y ([-0-9.]+) m, z [-0-9.]+ m, azimuthAngle ([-0-9.]+)/g)) {
    out[m[1]] = { x: Number(m[2]), y: Number(m[3]), azimuthAngle: Number(m[4]) };
  }
  return out;
}

function headingDifference(a, b) {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

async function headings(server) {
  const listed = await api(server, 'GET', '/api/anchors');
  return Object.fromEntries(listed.anchors.map((a) => [a.mac, a.config.azimuthAngle]));
}

test('stands clicked while the simulated tag stands there, solved, applied after a question and undone; a walk drawn', { timeout: 300000 }, async () => {
  const server = await startServer();
  const udpPort = await freeUdpPort();
  const simulator = await startAnchorsim(udpPort, [
    '--heading-error', '6', '--position-error', '0.15', '--angle-noise', '1', '--seed', '7',
    '--stand', SCHEDULE.map((p) => p.join(',')).join(';'), '--dwell', String(DWELL_S),
  ]);
  try {
    await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
    assert.equal((await api(server, 'POST', '/api/udp', { port: String(udpPort) })).success, true);
    assert.equal((await api(server, 'GET', '/api/rescan')).anchors.length, 4);
    for (const a of SIMULATED_ANCHORS) {
      const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
      await api(server, 'POST', '/api/anchor', { mac: a.mac, config });
    }
    const placed = await headings(server);
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    const solves = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/calibration/solve')) solves.push(request.postDataJSON());
    });
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    await waitUntil(() => page.evaluate(() => Boolean(document.getElementById('map').dataset.frame)), LONG, 'the map frame');
    await page.getByRole('tab', { name: 'Calibrate', exact: true }).click();
    await page.fill('#calibration-tag', TAG);

    // Each rest's end is the start of a measured stand: click it at once, "Moved on" before it
    // ends. A stand whose start the test saw too late is left for the next round.
    let handled = 0;
    let recorded = 0;
    const recordStand = async () => {
      const stood = stoodIn(simulator.file('anchorsim.log'));
      for (; handled < stood.length; handled++) {
        const next = SCHEDULE[handled + 1];
        if (stood[handled].x !== REST[0] || stood[handled].y !== REST[1] || !next) continue;
        const startedMs = stood[handled].to;
        if (Date.now() > startedMs + 600 || handled + 1 < stood.length) continue;
        handled++;
        await page.click('#calibration-stand');
        await clickPlan(page, next[0], next[1]);
        await waitUntil(() => Date.now() >= startedMs + DWELL_S * 1000 - 300, LONG, 'the end of the stand');
        await page.click('#calibration-moved');
        recorded++;
        return true;
      }
      return false;
    };

    // The page's stream keeps direction finding on; the server keeps the bearings.
    await waitUntil(async () => (await api(server, 'GET', '/api/calibration')).bearings > 0, LONG, 'bearings kept');
    await waitUntil(recordStand, LONG, 'a first stand recorded');
    await page.click('#calibration-solve');
    // One point lies on one line from each anchor (or, on a slow machine, gave too few bearings).
    const refused = /anchor 02:F1:A7:9\d:0\d:02: (degenerate set of points: all lie on one line|too few samples)/;
    await waitUntil(async () => refused.test(await page.locator('#calibration-state').innerText()), LONG, 'the solve refused');
    assert.equal(solves.length, 1);
    assert.deepEqual(solves[0].fit, ['heading', 'position']);
    assert.equal(solves[0].truth.length, 2);

    while (recorded < 5) await waitUntil(recordStand, LONG, `stand ${recorded + 1} recorded`);
    assert.equal(await page.locator('#calibration-stands li').count(), 5);
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/calibration/solve'));
    await page.click('#calibration-solve');
    const solved = await (await answered).json();
    assert.equal(solved.success, true, `${JSON.stringify(solved)} from ${JSON.stringify(solves.at(-1).truth)}`);
    assert.equal(solves.at(-1).truth.length, 10);
    await page.locator('#calibration-state', { hasText: 'Solved 4 anchors' }).waitFor({ timeout: LONG });
    const truths = truePosesIn(simulator.file('anchorsim.log'));
    for (const a of solved.anchors) {
      const t = truths[a.mac.replaceAll(':', '')];
      assert.ok(t, `no true pose of ${a.mac}`);
      assert.ok(headingDifference(a.after.azimuthAngle, t.azimuthAngle) < 1.5, `${a.mac}: ${a.after.azimuthAngle} vs ${t.azimuthAngle}`);
      assert.ok(Math.hypot(a.after.x - t.x, a.after.y - t.y) < 0.15, `${a.mac}: (${a.after.x}, ${a.after.y}) vs (${t.x}, ${t.y})`);
      assert.ok(a.rms_deg_after < a.rms_deg_before, `${a.mac}: rms ${a.rms_deg_after} not below ${a.rms_deg_before}`);
      // The panel's row: the residuals before and after, the heading's change, the samples.
      const cells = await page.locator(`#calibration-results tr[data-mac="${a.mac}"] td`).allInnerTexts();
      assert.deepEqual([cells[1], cells[2], cells[5]], [`${a.rms_deg_before.toFixed(2)}°`, `${a.rms_deg_after.toFixed(2)}°`, String(a.samples)]);
    }

    // Apply asks first: cancelled, nothing changes; confirmed, the proposed poses are saved.
    await page.click('#calibration-apply');
    await page.locator('#confirm-dialog .dialog-cancel').click();
    assert.deepEqual(await headings(server), placed);
    await page.click('#calibration-apply');
    await page.locator('#confirm-dialog .dialog-confirm').click();
    await page.locator('#calibration-state', { hasText: 'Applied' }).waitFor({ timeout: LONG });
    const applied = await headings(server);
    for (const a of solved.anchors) assert.equal(applied[a.mac], a.after.azimuthAngle);
    await page.click('#calibration-undo');
    await page.locator('#calibration-state', { hasText: 'replaced poses are back' }).waitFor({ timeout: LONG });
    assert.deepEqual(await headings(server), placed);

    // A walk: three corners drawn, Start, Stop; its truth runs from the first corner to the last.
    await page.click('#calibration-clear');
    await page.click('#calibration-walk');
    for (const [x, y] of [[1, 1], [5, 1], [5, 5]]) await clickPlan(page, x, y);
    await page.click('#calibration-walk-start');
    await waitUntil(async () => (await page.locator('#calibration-stands li').innerText()).includes('walking'), LONG, 'the walk under way');
    await page.click('#calibration-walk-stop');
    await page.locator('#calibration-stands li', { hasText: 'walk of 3 corners, 8.00 m' }).waitFor({ timeout: LONG });
    await page.click('#calibration-solve');
    await waitUntil(() => solves.length === 3, LONG, 'the walk solve sent');
    const walk = solves[2].truth;
    assert.deepEqual([walk[0].x, walk[0].y, walk.at(-1).x, walk.at(-1).y], [1, 1, 5, 5]);
    assert.ok(walk.at(-1).time > walk[0].time);
    for (let i = 1; i < walk.length; i++) assert.ok(walk[i].time - walk[i - 1].time <= 2000);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await simulator.stop();
    await server.stop();
  }
});
