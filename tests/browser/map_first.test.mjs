// The live map with twenty named tags, in a real browser against the real server and simulator,
// at a desktop, a laptop and a phone viewport: the map keeps its height while the tag list
// scrolls in its own pane; the labels keep off each other, the anchors, the axis marks and the
// plan's own text; following a tag and letting go comes back to the whole plan; a phone shows
// the tags' state without sideways scrolling; the tracked view names its marks and tells them
// apart; the anchor forms speak feet; and anchors move only while "Edit anchors" is on.
// Geometry is read from the page (element boxes, the map's data-layout, canvas pixels), never
// compared with stored images.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, artifactsDir, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';

const VIEWPORTS = [
  { name: 'desktop', width: 1440, height: 900 },
  { name: 'laptop', width: 1280, height: 720 },
  { name: 'phone', width: 390, height: 844 },
];
const TAG_COUNT = 20;
const TAGS = Array.from({ length: TAG_COUNT }, (_, i) => `FACE000000${String(i + 1).padStart(2, '0')}`);
// Names of twelve characters and more, as a site gives them; the last tag keeps its id.
const NAMES = Object.fromEntries(TAGS.slice(0, -1).map((id, i) => [id, `Pallet truck ${String(i + 1).padStart(2, '0')}`]));
const shownName = (id) => NAMES[id] ?? id;

async function api(server, method, pathname, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(`http://127.0.0.1:${server.port}${pathname}`, init);
  return { status: response.status, body: await response.json() };
}

function overlap(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// A boundingBox() as {x, y, w, h}.
function pageBox(box) {
  return { x: box.x, y: box.y, w: box.width, h: box.height };
}

async function layoutOf(page) {
  return JSON.parse((await page.locator('#map').getAttribute('data-layout')) ?? 'null');
}

async function frameOf(page) {
  return JSON.parse(await page.locator('#map').getAttribute('data-frame'));
}

async function framesDrawn(page) {
  return Number(await page.locator('#map').getAttribute('data-frames'));
}

function colourDistance(a, b) {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

async function pixel(page, selector, x, y) {
  return page.evaluate(([sel, px, py]) => {
    const canvas = document.querySelector(sel);
    const ratio = canvas.width / canvas.clientWidth;
    return [...canvas.getContext('2d').getImageData(Math.round(px * ratio), Math.round(py * ratio), 1, 1).data];
  }, [selector, x, y]);
}

let browser;
let server;
let simulator;

before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  const udpPort = await freeUdpPort();
  simulator = await startAnchorsim(udpPort, ['--tags', String(TAG_COUNT)]);
  await api(server, 'POST', '/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 });
  await api(server, 'POST', '/api/udp', { port: String(udpPort) });
  await waitUntil(async () => (await api(server, 'GET', '/api/rescan')).body.anchors?.length === 4, LONG, 'the four anchors');
  for (const a of SIMULATED_ANCHORS) {
    const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
    assert.equal((await api(server, 'POST', '/api/anchor', { mac: a.mac, config })).body.success, true);
  }
  for (const [tag, name] of Object.entries(NAMES)) assert.equal((await api(server, 'POST', '/api/tags/names', { tag, name })).status, 200);
});

after(async () => {
  await browser?.close();
  await simulator?.stop();
  await server?.stop();
});

// A page at `viewport` with every tag in its list; `body` runs with it, its page errors checked.
async function withPage(viewport, body) {
  const context = await browser.newContext({ viewport: { width: viewport.width, height: viewport.height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  try {
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    await waitUntil(async () => (await page.locator('#tag-table tr[data-tag]').count()) === TAG_COUNT, LONG, `${TAG_COUNT} tags listed`);
    await waitUntil(async () => JSON.parse((await page.locator('#map').getAttribute('data-shown')) ?? '{"tags":[]}').tags.length === TAG_COUNT, LONG, `${TAG_COUNT} tags on the map`);
    await body(page);
    assert.deepEqual(problems, []);
  } catch (error) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir, `map_first_failed_${viewport.name}.png`) }).catch(() => {});
    error.message += ` (${viewport.name} ${viewport.width}x${viewport.height})`;
    throw error;
  } finally {
    await context.close();
  }
}

describe('the live map with twenty tags', () => {
  test('the map keeps its height, the tag list scrolls in its own pane, and a legend tells the marks', async () => {
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        const map = pageBox(await page.locator('#map').boundingBox());
        const pane = page.locator('.tag-table-wrap');
        if (viewport.width > 900) {
          assert.ok(map.h >= viewport.height * 0.5, `the map is ${map.h} px tall of ${viewport.height}`);
          // The whole pane is on screen, and the tags beyond it scroll inside it.
          const paneBox = pageBox(await pane.boundingBox());
          assert.ok(paneBox.y + paneBox.h <= viewport.height + 1, `the tag pane ends at ${paneBox.y + paneBox.h}`);
        } else {
          assert.ok(map.h >= viewport.width * 0.85, `the map is ${map.h} px tall on a ${viewport.width} px screen`);
        }
        assert.ok(await pane.evaluate((e) => e.scrollHeight > e.clientHeight + 20), 'twenty tags scroll inside the pane');

        const legend = page.locator('#map-legend');
        assert.equal(await legend.isVisible(), true);
        const text = await legend.innerText();
        for (const words of [/filtered position/, /tracked position/, /accuracy circle/, /online/, /silent/, /gone/, /ray/]) assert.match(text, words);
        const legendBox = pageBox(await legend.boundingBox());
        assert.ok(!overlap(legendBox, map), 'the legend lies beside the map, not on it');
        assert.ok(legendBox.x >= 0 && legendBox.x + legendBox.w <= viewport.width, 'the legend fits the screen');
      });
    }
  });

  test('labels keep off each other, the anchors, the axis marks and the plan text; the full name shows on hover', async () => {
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        // The tags walk: look at several drawn frames.
        for (let sample = 0; sample < 4; sample += 1) {
          const drawn = await framesDrawn(page);
          await waitUntil(async () => (await framesDrawn(page)) > drawn, LONG, 'a new frame');
          const layout = await layoutOf(page);
          const frame = await frameOf(page);
          const placed = layout.tags.filter((t) => t.box);
          assert.ok(placed.length >= 1, 'some tags are labelled');
          for (const label of placed) assert.equal(label.text, shownName(label.id).length > 16 ? `${shownName(label.id).slice(0, 15)}…` : shownName(label.id));
          // The anchors' markers where the simulated anchors stand, with their state dots.
          const anchors = SIMULATED_ANCHORS.map((a) => ({ x: frame.left + a.x * frame.scale - 11, y: frame.top + a.y * frame.scale - 11, w: 22, h: 22 }));
          const axis = layout.axis.map((a) => a.box);
          const obstacles = [...anchors, ...layout.anchors.flatMap((a) => [a.box, ...a.parts]), ...layout.anchorLabels.map((a) => a.box), ...axis, ...layout.planText, ...layout.dots.map((d) => d.box)];
          for (const [i, label] of placed.entries()) {
            for (const other of placed.slice(i + 1)) assert.ok(!overlap(label.box, other.box), `labels of ${label.id} and ${other.id} overlap`);
            for (const box of obstacles) assert.ok(!overlap(label.box, box), `the label of ${label.id} covers ${JSON.stringify(box)}`);
          }
          for (const label of layout.anchorLabels) for (const box of [...axis, ...anchors]) assert.ok(!overlap(label.box, box), `anchor label ${label.mac} covers an axis mark or an anchor`);
          // Every corner anchor leaves the axis marks readable, the corner's "6" included.
          for (const box of anchors) for (const mark of axis) assert.ok(!overlap(box, mark), `an anchor covers the axis mark at ${JSON.stringify(mark)}`);
          for (const corner of ['0', '6']) assert.ok(layout.axis.filter((a) => a.text === corner).length === 2, `the mark ${corner} on both axes`);
        }
        // The plan's own metre marks were found, and the labels keep off them.
        assert.ok((await layoutOf(page)).planText.length >= 11, 'the plan image\'s eleven metre marks');

        // A tag's dot tells its full name and id on hover, labelled or not.
        await waitUntil(async () => {
          const layout = await layoutOf(page);
          const left = layout.tags.find((t) => !t.box) ?? layout.tags.find((t) => t.id !== TAGS[TAG_COUNT - 1]);
          const dot = layout.dots.find((d) => d.id === left.id);
          await page.locator('#map').hover({ position: { x: dot.at[0], y: dot.at[1] } });
          const tip = await page.locator('#map-tooltip').innerText();
          return tip.includes(left.id) && tip.includes(shownName(left.id));
        }, LONG, 'the full name on hover');
      });
    }
  });

  test('following a tag shows its rays only, and letting it go comes back to the whole plan', async () => {
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        const fitted = await frameOf(page);
        const row = page.locator(`#tag-table tr[data-tag="${TAGS[0]}"] .tag-id`);
        await row.click();
        await waitUntil(async () => (await frameOf(page)).scale > fitted.scale * 1.9, LONG, 'the zoom on the followed tag');
        await row.click();
        await waitUntil(async () => JSON.stringify(await frameOf(page)) === JSON.stringify(fitted), LONG, 'the whole plan again');

        // Rays: none among twenty tags while none is chosen, the followed tag's when one is.
        await page.check('#show-rays');
        await waitUntil(async () => (await layoutOf(page))?.rays === 0, LONG, 'no rays while no tag is chosen among twenty');
        await row.click();
        await waitUntil(async () => {
          const { rays } = await layoutOf(page);
          return rays >= 1 && rays <= SIMULATED_ANCHORS.length;
        }, LONG, 'the followed tag\'s rays');
        await row.click();
        await page.uncheck('#show-rays');
      });
    }
  });

  test('state, last seen and anchors show without scrolling sideways; the positions switch stays off the map', async () => {
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        const pane = page.locator('.tag-table-wrap');
        const paneBox = pageBox(await pane.boundingBox());
        for (const key of ['id', 'state', 'seen', 'anchors']) {
          const cell = pageBox(await page.locator(`#tag-table th[data-key=${key}]`).boundingBox());
          assert.ok(cell.x >= paneBox.x - 1 && cell.x + cell.w <= paneBox.x + paneBox.w + 1, `column ${key} lies inside the pane`);
          assert.ok(cell.x + cell.w <= viewport.width, `column ${key} is on screen`);
        }
        const scrolls = await pane.evaluate((e) => e.scrollWidth > e.clientWidth + 1);
        assert.equal(await page.locator('#tag-scroll-hint').isVisible(), scrolls, 'the hint shows exactly when the list scrolls sideways');
        const map = pageBox(await page.locator('#map').boundingBox());
        const toggle = pageBox(await page.locator('fieldset.tracks-switch').boundingBox());
        assert.ok(!overlap(toggle, map), 'the filtered/tracked switch is not on the map');
        assert.ok(toggle.x + toggle.w <= viewport.width, 'the switch is on screen');
      });
    }
  });

  test('the tracked view names its marks by display name, in a colour apart from the tag dots, and explains the circle', async () => {
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        await page.check('#positions-mode-tracked');
        const overlay = page.locator('#tracks-overlay canvas');
        const labelled = await waitUntil(async () => {
          const labels = JSON.parse((await overlay.getAttribute('data-labels')) ?? '[]');
          return labels.filter((l) => l.box).length >= 1 ? labels : null;
        }, LONG, 'named tracks');
        const placed = labelled.filter((l) => l.box);
        for (const [i, label] of placed.entries()) {
          const name = shownName(label.tag);
          assert.equal(label.text, name.length > 16 ? `${name.slice(0, 15)}…` : name);
          for (const other of placed.slice(i + 1)) assert.ok(!overlap(label.box, other.box), `the names of the tracks of ${label.tag} and ${other.tag} overlap`);
        }
        // One name per tag: the dots give theirs up to the tracks.
        await waitUntil(async () => (await layoutOf(page)).tags.length === 0, LONG, 'the dots without names');
        // A track's mark against its tag's dot, where the dot stands clear of every other mark.
        await waitUntil(async () => {
          const layout = await layoutOf(page);
          const labels = JSON.parse((await overlay.getAttribute('data-labels')) ?? '[]');
          const clear = layout.dots.filter((d) => [...layout.dots.filter((o) => o !== d).map((o) => o.box), ...layout.anchors.map((a) => a.box)].every((b) => !overlap(d.box, b)));
          for (const dot of clear) {
            const track = labels.find((l) => l.tag === dot.id);
            if (!track) continue;
            const [mark, tagDot] = [await pixel(page, '#tracks-overlay canvas', ...track.at), await pixel(page, '#map', ...dot.at)];
            if (mark[3] < 250) continue;
            assert.ok(colourDistance(mark, tagDot) > 100, `the track of ${dot.id} (${mark}) looks like its dot (${tagDot})`);
            return true;
          }
          return false;
        }, LONG, 'a track and its tag\'s dot, both clear');
        const accuracy = page.locator('#map-legend li', { hasText: 'accuracy circle' });
        assert.equal(await accuracy.isVisible(), true);
        assert.match(await accuracy.innerText(), /95 %/);
        await page.check('#positions-mode-filtered');
      });
    }
  });

  test('in feet the anchor forms and the anchor table convert, and a length left alone keeps its metres', async () => {
    const corner = SIMULATED_ANCHORS[3];
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        await page.selectOption('#units', 'ft');
        const card = page.locator(`form.anchor-card[data-mac="${corner.mac}"]`);
        const x = card.locator('input[name=x]');
        await waitUntil(async () => (await x.inputValue()) === '19.69', LONG, 'x in feet');
        assert.equal(await card.locator(`label[for="${await x.getAttribute('id')}"]`).innerText(), 'x (ft)');
        assert.equal(await page.locator(`#anchor-table tr[data-mac="${corner.mac}"] .anchor-x`).innerText(), '19.69');
        assert.equal(await page.locator('#anchor-table tbody tr').count(), SIMULATED_ANCHORS.length);

        // Saved as shown: the server keeps exactly 6 m.
        await card.getByRole('button', { name: 'Save' }).click();
        await card.locator('.form-status', { hasText: 'Saved' }).waitFor({ timeout: LONG });
        const stored = async () => (await api(server, 'GET', '/api/anchors')).body.anchors.find((a) => a.mac === corner.mac).config;
        assert.equal((await stored()).x, 6);
        assert.match(await card.locator('.form-status').innerText(), /\(19\.69, 19\.69, 0\.00\) ft/);
        // A length typed in feet reaches the server in metres; a limit is told in feet.
        await x.fill('25');
        await card.getByRole('button', { name: 'Save' }).click();
        await waitUntil(async () => /between 0 and 19\.69/.test(await card.locator('.field-error').first().innerText()), LONG, 'the limit in feet');
        await x.fill('9.84');
        await card.getByRole('button', { name: 'Save' }).click();
        await waitUntil(async () => Math.abs((await stored()).x - 9.84 * 0.3048) < 1e-6, LONG, 'the typed feet in metres');
        // Back in metres the form shows metres again.
        await page.selectOption('#units', 'm');
        await waitUntil(async () => (await x.inputValue()) === String(9.84 * 0.3048), LONG, 'x in metres');
        await api(server, 'POST', '/api/anchor', { mac: corner.mac, config: { x: corner.x, y: corner.y, z: 0, azimuthAngle: corner.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 } });
      });
    }
  });

  test('anchors move only in "Edit anchors", and a move there is saved with an undo', async () => {
    const corner = SIMULATED_ANCHORS[3];
    const original = { x: corner.x, y: corner.y, z: 0, azimuthAngle: corner.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
    const stored = async () => (await api(server, 'GET', '/api/anchors')).body.anchors.find((a) => a.mac === corner.mac).config;
    for (const viewport of VIEWPORTS) {
      await withPage(viewport, async (page) => {
        const saves = [];
        page.on('request', (request) => {
          if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/anchor') saves.push(request.url());
        });
        await page.locator('#map').scrollIntoViewIfNeeded();
        const drag = async () => {
          const box = await page.locator('#map').boundingBox();
          const frame = await frameOf(page);
          const [fromX, fromY] = [box.x + frame.left + corner.x * frame.scale, box.y + frame.top + corner.y * frame.scale];
          await page.mouse.move(fromX, fromY);
          await page.mouse.down();
          await page.mouse.move(fromX - frame.scale, fromY - frame.scale * 0.5, { steps: 5 });
          await page.mouse.up();
          return frame;
        };

        // Outside the mode the drag pans the view; the anchor stays, nothing is saved.
        const before = await drag();
        await waitUntil(async () => Math.abs((await frameOf(page)).left - (before.left - before.scale)) < 1.5, LONG, 'the view panned by the drag');
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        assert.deepEqual(saves, [], 'no anchor saved by a drag outside "Edit anchors"');
        assert.deepEqual(await stored(), original);
        await page.click('#zoom-fit');

        // In the mode the drag saves the new place, and Undo puts it back.
        await page.click('#edit-anchors');
        assert.equal(await page.locator('#edit-anchors').getAttribute('aria-pressed'), 'true');
        await drag();
        await waitUntil(async () => Math.abs((await stored()).x - (corner.x - 1)) < 0.1, LONG, 'the moved anchor saved');
        assert.ok(Math.abs((await stored()).y - (corner.y - 0.5)) < 0.1);
        const undo = page.locator('#anchor-undo');
        await undo.waitFor({ state: 'visible', timeout: LONG });
        assert.match(await undo.innerText(), new RegExp(`Anchor ${corner.mac} moved to \\(5\\.\\d\\d, 5\\.\\d\\d\\) m`));
        await undo.getByRole('button', { name: 'Undo' }).click();
        await waitUntil(async () => JSON.stringify(await stored()) === JSON.stringify(original), LONG, 'the anchor back at its place');
        await waitUntil(async () => (await page.locator(`form.anchor-card[data-mac="${corner.mac}"] input[name=x]`).inputValue()) === '6', LONG, 'the form back at 6');
        await page.click('#edit-anchors');
        assert.equal(await page.locator('#edit-anchors').getAttribute('aria-pressed'), 'false');
      });
    }
  });
});
