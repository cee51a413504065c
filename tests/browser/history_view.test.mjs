// The History and Zones views and the MQTT settings' layout, at a desktop, a laptop and a phone
// viewport, against the real server and simulator. Geometry and text, never pixels compared with
// a picture: labels above their fields, the views as tabs of their own with padding and
// empty-state lines, a trace with a recording gap that is not joined across it (read off the
// overlay canvas), the replay banner, the wide slider, From and To wide enough for their seconds,
// the timeline of zone events, the note on recording only with a client, and zones renamed in
// their own field, deleted after a question, with display names in their events.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, TAG, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';

const VIEWPORTS = [
  { width: 1440, height: 900 },
  { width: 1280, height: 720 },
  { width: 390, height: 844 },
];
// A recorded tag served to the page from a fixture: two spans of five rows, ten minutes apart,
// on lines far from each other, and its zone events.
const GAP_TAG = 'GAPTAG000001';
const T0 = Math.floor((Date.now() - 3600000) / 1000) * 1000;
const GAP_ROWS = [
  ...[0, 1, 2, 3, 4].map((i) => ({ time: T0 + i * 1000, x: 1 + i * 0.25, y: 1 })),
  ...[0, 1, 2, 3, 4].map((i) => ({ time: T0 + 600000 + i * 1000, x: 4 + i * 0.25, y: 5 })),
].map((row) => ({ ...row, z: 0, anchors: 4, floor: 0 }));
const GAP_EVENTS = [
  { event: 'enter', zone: 1, zone_name: 'dock', tag: GAP_TAG, time: T0 + 2000, x: 1.5, y: 1 },
  { event: 'exit', zone: 1, zone_name: 'dock', tag: GAP_TAG, time: T0 + 601000, x: 4.25, y: 5 },
];

let browser;
let server;
let simulator;
before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  const udpPort = await freeUdpPort();
  simulator = await startAnchorsim(udpPort);
  await api('POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
  assert.equal((await api('POST', '/api/udp', { port: String(udpPort) })).success, true);
  assert.equal((await api('GET', '/api/rescan')).anchors.length, 4);
  for (const a of SIMULATED_ANCHORS) {
    const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
    await api('POST', '/api/anchor', { mac: a.mac, config });
  }
  await api('POST', '/api/tags/names', { tag: TAG, name: 'Forklift 7' });
  await api('POST', '/api/tags/names', { tag: GAP_TAG, name: 'Trolley 3' });
});
after(async () => {
  await browser?.close();
  await simulator?.stop();
  await server?.stop();
});

async function api(method, pathname, json) {
  const init = { method };
  if (json !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(json);
  }
  const response = await fetch(`http://127.0.0.1:${server.port}${pathname}`, init);
  return response.json();
}

// A page at `viewport` with the fixture tag's history served in place of the server's; `run`
// gets the page, and the server's log is added to a failure.
async function withPage(viewport, run) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const fixture = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  await context.route((url) => url.pathname === '/api/tags', (route) => fixture(route, { tags: [{ tag: GAP_TAG, first: GAP_ROWS[0].time, last: GAP_ROWS.at(-1).time }], next: null }));
  await context.route((url) => url.pathname === '/api/history' && url.searchParams.get('tag') === GAP_TAG, (route) => fixture(route, { rows: GAP_ROWS, next: null }));
  await context.route((url) => url.pathname === '/api/events' && url.searchParams.get('tag') === GAP_TAG, (route) => fixture(route, { events: GAP_EVENTS, next: null }));
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  try {
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    await run(page);
    assert.deepEqual(problems, []);
  } catch (error) {
    error.message += ` (at ${viewport.width}x${viewport.height})\n--- server log (end) ---\n${server.log().slice(-3000)}`;
    throw error;
  } finally {
    await context.close();
  }
}

// The largest alpha of the overlay over the map in a square of `radius` pixels around plan point
// (x, y) in metres.
function overlayAlpha(page, x, y, radius = 4) {
  return page.evaluate(({ x, y, radius }) => {
    const frame = JSON.parse(document.querySelector('#map').dataset.frame);
    const canvas = document.querySelector('#zones-overlay');
    const cx = Math.round(frame.left + x * frame.scale);
    const cy = Math.round(frame.top + y * frame.scale);
    const data = canvas.getContext('2d').getImageData(cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1).data;
    let most = 0;
    for (let i = 3; i < data.length; i += 4) most = Math.max(most, data[i]);
    return most;
  }, { x, y, radius });
}

// HH:MM:SS of `ms` in the page's own time zone.
const clockInPage = (page, ms) => page.evaluate((t) => new Date(t).toTimeString().slice(0, 8), ms);

describe('console views at three viewports', () => {
  for (const viewport of VIEWPORTS) {
    test(`Settings, MQTT broker: every label sits above its field (${viewport.width}x${viewport.height})`, { timeout: 120000 }, async () => {
      await withPage(viewport, async (page) => {
        await page.getByRole('tab', { name: 'Settings' }).click();
        await page.locator('#mqtt-form input[name=url]').waitFor({ timeout: LONG });
        const placements = await page.evaluate(() => {
          const fields = [...document.querySelectorAll('#mqtt-form input:not([type=checkbox]), #mqtt-form select')];
          return fields.map((field) => {
            const label = field.labels[0];
            // The label's own words, whether or not the label also holds the field.
            const range = document.createRange();
            const words = [...label.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
            range.setStartBefore(words[0]);
            range.setEndAfter(words.at(-1));
            const text = range.getBoundingClientRect();
            const box = field.getBoundingClientRect();
            return { name: field.name, label: label.textContent.trim(), textBottom: text.bottom, textLeft: text.left, fieldTop: box.top, fieldLeft: box.left };
          });
        });
        assert.equal(placements.length, 8);
        for (const p of placements) {
          assert.ok(p.textBottom <= p.fieldTop + 1, `"${p.label}" above its field: ${JSON.stringify(p)}`);
          assert.ok(Math.abs(p.textLeft - p.fieldLeft) <= 2, `"${p.label}" starts where its field does: ${JSON.stringify(p)}`);
        }
      });
    });

    test(`History and Zones are views of their own, padded, with empty states (${viewport.width}x${viewport.height})`, { timeout: 120000 }, async () => {
      await withPage(viewport, async (page) => {
        await page.locator('#anchor-list .anchor-card').first().waitFor({ timeout: LONG });
        // Under the Anchors tab neither view is there below the cards.
        assert.equal(await page.locator('#history-load').isVisible(), false);
        assert.equal(await page.locator('#zone-draw').isVisible(), false);
        for (const [tab, first] of [['History', '#history-tag'], ['Zones', '#zone-name']]) {
          await page.getByRole('tab', { name: tab, exact: true }).click();
          await page.locator(first).waitFor({ state: 'visible', timeout: LONG });
          assert.equal(await page.locator('#anchor-list').isVisible(), false, `no anchor cards under ${tab}`);
          // Every box in one frame: the page goes on laying out (the map, the status lines), and
          // boxes read one after another may come from layouts a few pixels apart.
          const { tabs, panels, view, field } = await page.evaluate(([viewId, fieldSelector]) => {
            const box = (element) => {
              const r = element.getBoundingClientRect();
              return { x: r.x, y: r.y, width: r.width, height: r.height };
            };
            return {
              tabs: box(document.getElementById('panel-tabs')),
              panels: box(document.getElementById('panels')),
              view: box(document.getElementById(viewId)),
              field: box(document.querySelector(fieldSelector)),
            };
          }, [`panel-${tab.toLowerCase()}`, first]);
          assert.ok(Math.abs(view.y - (tabs.y + tabs.height)) <= 2, `${tab} starts right under the tabs: at ${view.y}, tabs end at ${tabs.y + tabs.height}`);
          assert.ok(field.x - panels.x >= 12, `${tab} has its left padding: field at ${field.x}, panel at ${panels.x}`);
          assert.ok(field.x + field.width <= panels.x + panels.width - 12, `${tab} has its right padding`);
        }
        assert.match(await page.locator('#zone-list').innerText(), /No zones yet/);
        assert.match(await page.locator('#zone-events').innerText(), /No zone events yet/);
        await page.getByRole('tab', { name: 'History', exact: true }).click();
        assert.match(await page.locator('#history-events').innerText(), /Load a trace/);
      });
    });

    test(`History: a trace broken at its gap, the replay banner, a wide slider, seconds and the zone timeline (${viewport.width}x${viewport.height})`, { timeout: 180000 }, async () => {
      await withPage(viewport, async (page) => {
        await page.getByRole('tab', { name: 'History', exact: true }).click();
        await page.locator(`#history-tag option[value="${GAP_TAG}"]`).waitFor({ state: 'attached', timeout: LONG });
        assert.equal(await page.locator('#history-tag option:checked').innerText(), `Trolley 3 (${GAP_TAG})`);
        await page.selectOption('#history-tag', GAP_TAG);

        // From and To are at least as wide as their text with its seconds needs.
        for (const id of ['#history-from', '#history-to']) {
          const { have, need, value } = await page.locator(id).evaluate((input) => {
            const probe = input.cloneNode();
            probe.removeAttribute('id');
            probe.value = input.value;
            probe.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none';
            document.body.append(probe);
            const needed = probe.getBoundingClientRect().width;
            probe.remove();
            return { have: input.getBoundingClientRect().width, need: needed, value: input.value };
          });
          assert.match(value, /T\d\d:\d\d:\d\d$/, `${id} holds seconds`);
          assert.ok(have >= need - 1, `${id} is ${have} px wide, its text needs ${need} px`);
        }

        await page.click('#history-load');
        await page.locator('#history-state', { hasText: '10 rows, 2 recorded spans' }).waitFor({ timeout: LONG });

        // The slider spans the panel's width.
        const slider = await page.locator('#history-slider').boundingBox();
        const inner = await page.locator('#panel-history').evaluate((panel) => {
          const style = getComputedStyle(panel);
          return panel.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        });
        assert.ok(slider.width >= 0.95 * inner, `the slider is ${slider.width} px of ${inner} px`);

        // The banner over the map says a trace is shown, and at what time.
        const banner = page.locator('#replay-banner');
        await banner.waitFor({ state: 'visible', timeout: LONG });
        assert.match(await banner.innerText(), new RegExp(`Replaying Trolley 3 at ${await clockInPage(page, T0)} \\(paused\\)`));
        const map = await page.locator('#map').boundingBox();
        const bannerBox = await banner.boundingBox();
        assert.ok(bannerBox.x >= map.x && bannerBox.x + bannerBox.width <= map.x + map.width && bannerBox.y >= map.y && bannerBox.y + bannerBox.height <= map.y + map.height,
          `the banner lies over the map: ${JSON.stringify(bannerBox)} in ${JSON.stringify(map)}`);
        const back = await banner.getByRole('button', { name: 'Back to live' }).boundingBox();
        assert.ok(back.x >= bannerBox.x && back.x + back.width <= bannerBox.x + bannerBox.width, `the banner holds its button: ${JSON.stringify(back)} in ${JSON.stringify(bannerBox)}`);

        // The whole trace: both spans drawn, nothing across the ten minutes between them.
        await page.locator('#history-slider').fill(String(GAP_ROWS.at(-1).time));
        await page.locator('#history-state[data-index="9"]').waitFor({ timeout: LONG });
        assert.ok((await overlayAlpha(page, 1.5, 1)) > 0, 'the first span is drawn');
        assert.ok((await overlayAlpha(page, 4.5, 5)) > 0, 'the second span is drawn');
        for (const [x, y] of [[2.5, 2], [3, 3], [3.5, 4]]) {
          assert.equal(await overlayAlpha(page, x, y), 0, `no line across the gap at (${x}, ${y})`);
        }

        // The timeline: two recorded spans, two events; an event seeks the replay to it.
        assert.equal(await page.locator('#history-timeline .timeline-span').count(), 2);
        assert.equal(await page.locator('#history-timeline .timeline-mark').count(), 2);
        const timeline = await page.locator('#history-timeline').boundingBox();
        assert.ok(Math.abs(timeline.width - slider.width) <= 2, 'the timeline lines up with the slider');
        const exitText = `${await clockInPage(page, GAP_EVENTS[1].time)} Trolley 3 left dock`;
        await page.locator('#history-events button', { hasText: `Trolley 3 entered dock` }).waitFor({ timeout: LONG });
        await page.locator('#history-events button', { hasText: exitText }).click();
        assert.equal(await page.locator('#history-slider').inputValue(), String(GAP_EVENTS[1].time));
        assert.match(await banner.innerText(), new RegExp(`at ${await clockInPage(page, GAP_EVENTS[1].time)}`));

        // At 1x from the end of the first span, the replay goes on at the second instead of
        // waiting through the gap.
        await page.locator('#history-slider').fill(String(GAP_ROWS[4].time));
        await page.selectOption('#history-speed', '1');
        await page.click('#history-play');
        await waitUntil(async () => Number(await page.locator('#history-state').getAttribute('data-index')) >= 5, LONG, 'the replay past the gap');
        assert.match(await banner.innerText(), /Replaying Trolley 3 at \d\d:\d\d:\d\d \(1x\)/);

        // Clear takes the trace and the banner away.
        await page.click('#history-clear');
        await banner.waitFor({ state: 'hidden', timeout: LONG });
        assert.equal(await page.locator('#history-slider').isDisabled(), true);
        assert.equal(await page.locator('#history-play').isDisabled(), true);
        for (const [x, y] of [[1.5, 1], [4.5, 5]]) assert.equal(await overlayAlpha(page, x, y, 10), 0, `nothing left at (${x}, ${y})`);
      });
    });
  }
});

test('History says when it records only while a client is connected', { timeout: 120000 }, async () => {
  await withPage(VIEWPORTS[1], async (page) => {
    const note = page.locator('#history-note');
    const cases = [
      { run_without_clients: false, shown: true },
      { run_without_clients: true, shown: false },
      { run_without_clients: false, shown: true },
    ];
    for (const { run_without_clients: headless, shown } of cases) {
      assert.equal((await api('POST', '/api/mqtt', { run_without_clients: headless })).run_without_clients, headless);
      // Opening the view looks at the settings again.
      await page.getByRole('tab', { name: 'Anchors' }).click();
      await page.getByRole('tab', { name: 'History', exact: true }).click();
      await note.waitFor({ state: shown ? 'visible' : 'hidden', timeout: LONG });
      if (shown) assert.match(await note.innerText(), /records only while a browser or stream client is connected/);
    }
  });
});

test('Zones: rename in a field of its own, delete after a question, display names in events', { timeout: 180000 }, async () => {
  await withPage(VIEWPORTS[1], async (page) => {
    const zone = await api('POST', '/api/zones', { name: 'whole plan', polygon: [[0.1, 0.1], [5.9, 0.1], [5.9, 5.9], [0.1, 5.9]] });
    await page.getByRole('tab', { name: 'Zones', exact: true }).click();
    const item = page.locator(`#zone-list li[data-zone="${zone.id}"]`);
    // The simulated tag is inside, by its display name, in the list and in the events.
    await item.filter({ hasText: 'Forklift 7' }).waitFor({ timeout: LONG });
    await page.locator('#zone-events li', { hasText: 'Forklift 7 entered whole plan' }).waitFor({ timeout: LONG });
    assert.doesNotMatch(await page.locator('#zone-events').innerText(), new RegExp(TAG));

    // Rename opens a field of its own with the current name; the new-zone field stays empty.
    await item.getByRole('button', { name: 'Rename' }).click();
    const field = page.getByLabel('New name for zone "whole plan"');
    assert.equal(await field.inputValue(), 'whole plan');
    await field.fill('dock');
    // A refresh of the list meanwhile keeps what is typed.
    for (let i = 0; i < 2; i += 1) await page.waitForResponse((response) => new URL(response.url()).pathname === '/api/zones', { timeout: LONG });
    assert.equal(await field.inputValue(), 'dock');
    await field.press('Enter');
    await item.locator('strong', { hasText: 'dock' }).waitFor({ timeout: LONG });
    assert.equal(await page.locator('#zone-name').inputValue(), '');
    assert.equal((await api('GET', '/api/zones')).zones[0].name, 'dock');

    // Delete asks first: cancelled, the zone stays; confirmed, it goes.
    const dialog = page.locator('#confirm-dialog');
    for (const [answer, left] of [['.dialog-cancel', 1], ['.dialog-confirm', 0]]) {
      await item.getByRole('button', { name: /Delete/ }).click();
      await dialog.waitFor({ state: 'visible', timeout: LONG });
      assert.match(await dialog.innerText(), /Delete zone "dock"\?/);
      await dialog.locator(answer).click();
      await dialog.waitFor({ state: 'hidden', timeout: LONG });
      await waitUntil(async () => (await api('GET', '/api/zones')).zones.length === left, LONG, `${left} zones left`);
    }
    await page.locator('#zone-events li', { hasText: 'Forklift 7 left dock' }).waitFor({ timeout: LONG });
    await page.locator('#zone-list', { hasText: 'No zones yet' }).waitFor({ timeout: LONG });
  });
});
