// The user interface in a real browser against the real server and simulator: the floor plan
// drawn to scale, failures shown as messages, the whole way from an empty server to a moving tag,
// a floor-plan upload, a restart the page survives, and the layout on wide and narrow windows.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LONG, SIMULATED_ANCHORS, TAG, artifactsDir, freeUdpPort, launchBrowser, startAnchorsim, startServer, waitUntil } from './support.mjs';


let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A page on `server`, with a watch on page errors and on any request that leaves the server.
async function openPage(server, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol) && url.host !== `127.0.0.1:${server.port}`) {
      problems.push(`request to another host: ${request.url()}`);
    }
  });
  await page.goto(server.url);
  await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
  return { page, context, problems };
}

async function withServer(body) {
  const server = await startServer();
  try {
    await body(server);
  } catch (error) {
    error.message += `\n--- server log (end) ---\n${server.log().slice(-4000)}`;
    throw error;
  } finally {
    await server.stop();
  }
}

async function showPanel(page, name) {
  await page.getByRole('tab', { name }).click();
}

async function messagesText(page) {
  return page.locator('#messages').innerText();
}

async function setPlanSize(page, x, y) {
  await showPanel(page, 'Settings');
  await page.fill('#size-x', String(x));
  await page.fill('#size-y', String(y));
  await page.click('#size-apply');
  await page.locator('#plan-caption', { hasText: `Floor plan ${x} × ${y} m` }).waitFor({ timeout: LONG });
  // The map redraws on the next frame; wait until it has the new scale.
  await waitUntil(
    () =>
      page.evaluate(([sx, sy]) => {
        const canvas = document.getElementById('map');
        const frame = JSON.parse(canvas.dataset.frame ?? 'null');
        if (!frame) return false;
        const [w, h] = [sx * frame.scale, sy * frame.scale];
        return w <= canvas.clientWidth && h <= canvas.clientHeight && (w > canvas.clientWidth / 2 || h > canvas.clientHeight / 2);
      }, [x, y]),
    LONG,
    'the map at the new scale',
  );
}

// The canvas pixel [r, g, b] at a floor-plan point (metres), read through the frame the map
// publishes on the canvas.
async function planPixel(page, x, y) {
  return page.evaluate(
    ([px, py]) => {
      const canvas = document.getElementById('map');
      const frame = JSON.parse(canvas.dataset.frame);
      const sx = Math.round(frame.left + px * frame.scale);
      const sy = Math.round(frame.top + py * frame.scale);
      return [...canvas.getContext('2d').getImageData(sx, sy, 1, 1).data.slice(0, 3)];
    },
    [x, y],
  );
}

async function canvasPixel(page, sx, sy) {
  return page.evaluate(([x, y]) => [...document.getElementById('map').getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)], [sx, sy]);
}

async function getJson(server, pathname) {
  const response = await fetch(`http://127.0.0.1:${server.port}${pathname}`);
  return response.json();
}

async function tagPosition(page) {
  const row = page.locator(`#tag-table tr[data-tag="${TAG}"]`);
  if ((await row.count()) === 0) return null;
  const x = Number(await row.locator('.tag-x').innerText());
  const y = Number(await row.locator('.tag-y').innerText());
  return { x, y };
}

// Anchor form of `mac`, its fields filled from `values`, then saved.
async function fillAnchor(page, mac, values) {
  const card = page.locator(`form.anchor-card[data-mac="${mac}"]`);
  for (const [key, value] of Object.entries(values)) await card.locator(`input[name=${key}]`).fill(String(value));
  await card.getByRole('button', { name: 'Save' }).click();
  return card;
}

describe('browser user interface', () => {
  test('the live map draws the floor plan to scale', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      await page.locator('#plan-caption', { hasText: '(600 × 600 px)' }).waitFor({ timeout: LONG });
      await setPlanSize(page, 6, 6);
      // The demo plan is white inside with a grid line every metre; the canvas outside is grey.
      assert.deepEqual(await planPixel(page, 0.5, 0.5), [255, 255, 255]);
      assert.deepEqual(await canvasPixel(page, 2, 2), [238, 241, 244]);
      const column = await page.evaluate(() => {
        const canvas = document.getElementById('map');
        const { left, top, scale } = JSON.parse(canvas.dataset.frame);
        const x = Math.round(left + 1 * scale);
        const row = canvas.getContext('2d').getImageData(x - 2, Math.round(top + 2.5 * scale), 5, 1).data;
        return Math.min(...[0, 1, 2, 3, 4].map((i) => row[i * 4]));
      });
      assert.ok(column < 235, `the 1 m grid line is where 1 m lies (darkest red value ${column})`);
      assert.match(await page.locator('#stream-state').innerText(), /connected/);
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('server failures show as readable messages', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      await setPlanSize(page, 6, 6);
      const cases = [
        {
          what: 'an upload that is no image',
          act: async () => {
            await page.setInputFiles('#plan-file', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('this is not an image') });
            await page.click('#plan-upload');
          },
          expect: 'Not a valid image file',
        },
        {
          what: 'a size that does not fit the image',
          act: async () => {
            await page.fill('#size-x', '10');
            await page.fill('#size-y', '5');
            await page.click('#size-apply');
          },
          expect: "does not match image's aspect ratio",
        },
      ];
      for (const { what, act, expect } of cases) {
        await act();
        await waitUntil(async () => (await messagesText(page)).includes(expect), LONG, `the message for ${what}`);
      }
      // The refused size changed nothing.
      assert.match(await page.locator('#plan-caption').innerText(), /Floor plan 6 × 6 m/);
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('from an empty server to a moving tag', async () => {
    await withServer(async (server) => {
      const udpPort = await freeUdpPort();
      const simulator = await startAnchorsim(udpPort);
      try {
        const { page, context, problems } = await openPage(server);
        await setPlanSize(page, 6, 6);

        await page.check('#link-udp');
        await page.fill('#udp-port', String(udpPort));
        await page.click('#link-apply');
        await page.locator('#link-state', { hasText: `port ${udpPort}` }).waitFor({ timeout: LONG });

        await showPanel(page, 'Anchors');
        await page.click('#scan-button');
        await page.locator('#scan-progress').waitFor({ state: 'visible', timeout: LONG });
        assert.ok(await page.locator('#scan-button').isDisabled(), 'scan button disabled while scanning');
        await page.locator('#scan-progress').waitFor({ state: 'hidden', timeout: LONG });
        for (const anchor of SIMULATED_ANCHORS) {
          await page.locator(`form.anchor-card[data-mac="${anchor.mac}"]`).waitFor({ timeout: LONG });
        }
        assert.equal(await page.locator('form.anchor-card').count(), 4);

        // Bad values are caught in the page, with a message next to the field, and not saved.
        const first = SIMULATED_ANCHORS[0];
        const invalid = [
          { values: { x: '7', y: '0', angleMin: '-90', angleMax: '90' }, field: 'x', text: 'must lie on the floor plan' },
          { values: { x: '0', y: 'abc' }, field: 'y', text: 'enter a number' },
          { values: { y: '0', azimuthAngle: '400' }, field: 'azimuthAngle', text: 'between -180 and 360' },
          { values: { azimuthAngle: '45', angleMin: '10', angleMax: '5' }, field: 'angleMax', text: 'greater than angle min' },
          { values: { angleMin: '-90.5', angleMax: '90' }, field: 'angleMin', text: 'whole number' },
        ];
        for (const { values, field, text } of invalid) {
          const card = await fillAnchor(page, first.mac, values);
          const input = card.locator(`input[name=${field}]`);
          await waitUntil(async () => (await input.getAttribute('aria-invalid')) === 'true', LONG, `${field} marked invalid`);
          const describedBy = await input.getAttribute('aria-describedby');
          assert.match(await page.locator(`[id="${describedBy}"]`).innerText(), new RegExp(text));
        }
        assert.equal((await getJson(server, '/api/anchors')).anchors.find((a) => a.mac === first.mac).config, null);

        for (const anchor of SIMULATED_ANCHORS) {
          const card = await fillAnchor(page, anchor.mac, { x: anchor.x, y: anchor.y, z: 0, azimuthAngle: anchor.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 });
          await card.locator('.badge', { hasText: /^configured$/ }).waitFor({ timeout: LONG });
        }

        // The tag appears and moves, inside the plan.
        const start = await waitUntil(() => tagPosition(page), LONG, `${TAG} in the tag table`);
        const moved = await waitUntil(async () => {
          const now = await tagPosition(page);
          return now && (now.x !== start.x || now.y !== start.y) ? now : null;
        }, LONG, `${TAG} to move`);
        for (const p of [start, moved]) {
          assert.ok(p.x > -0.5 && p.x < 6.5 && p.y > -0.5 && p.y < 6.5, `tag inside the plan: ${JSON.stringify(p)}`);
        }
        await waitUntil(async () => Number.parseFloat(await page.locator(`tr[data-tag="${TAG}"] .tag-rate`).innerText()) > 0, LONG, 'an update rate');

        // Hovering the tag tells its coordinates and angles.
        const mapFrame = async () => JSON.parse(await page.locator('#map').getAttribute('data-frame'));
        // The tag moves, so aim again at its latest place until the tooltip names it.
        await waitUntil(async () => {
          const here = await tagPosition(page);
          const frame = await mapFrame();
          await page.locator('#map').hover({ position: { x: frame.left + here.x * frame.scale, y: frame.top + here.y * frame.scale } });
          return (await page.locator('#map-tooltip').innerText()).includes(TAG);
        }, LONG, 'the tooltip');
        assert.match(await page.locator('#map-tooltip').innerText(), /x -?\d+\.\d\d m/);

        await page.check('#show-rays');
        fs.mkdirSync(artifactsDir, { recursive: true });
        await page.locator('.map-wrap').screenshot({ path: path.join(artifactsDir, 'live_map.png') });
        await page.screenshot({ path: path.join(artifactsDir, 'live_page.png') });

        // Dragging an anchor on the map, in "Edit anchors", moves it and saves the new place.
        await page.click('#edit-anchors');
        const last = SIMULATED_ANCHORS[3];
        const box = await page.locator('#map').boundingBox();
        const frame = await mapFrame();
        const [fromX, fromY] = [box.x + frame.left + last.x * frame.scale, box.y + frame.top + last.y * frame.scale];
        await page.mouse.move(fromX, fromY);
        await page.mouse.down();
        await page.mouse.move(fromX - frame.scale, fromY - frame.scale * 0.5, { steps: 5 });
        await page.mouse.up();
        const dragged = await waitUntil(async () => {
          const config = (await getJson(server, '/api/anchors')).anchors.find((a) => a.mac === last.mac)?.config;
          return config && Math.abs(config.x - 5) < 0.1 ? config : null;
        }, LONG, 'the dragged anchor to be saved');
        assert.ok(Math.abs(dragged.y - 5.5) < 0.1, `y after the drag: ${dragged.y}`);
        assert.equal(dragged.azimuthAngle, last.azimuthAngle);

        // A smaller plan leaves anchors outside it, and the page says which.
        await setPlanSize(page, 5, 5);
        await page.locator('#out-of-range li', { hasText: `Anchor ${SIMULATED_ANCHORS[1].mac} X position 6.00 is outside the floorplan` }).waitFor({ timeout: LONG });
        assert.equal(await page.locator('#out-of-range li').count(), 3, 'every anchor but the one at the origin');
        await showPanel(page, 'Anchors');

        // Clear asks first; cancelling keeps the anchors.
        await page.click('#clear-anchors');
        await page.locator('#confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
        assert.equal(await page.locator('form.anchor-card').count(), 4);
        await page.click('#clear-anchors');
        await page.locator('#confirm-dialog').getByRole('button', { name: 'Clear anchors' }).click();
        await page.locator('form.anchor-card').first().waitFor({ state: 'detached', timeout: LONG });
        assert.deepEqual((await getJson(server, '/api/anchors')).anchors, []);
        assert.deepEqual(problems, []);
        await context.close();
      } finally {
        await simulator.stop();
      }
    });
  });

  test('a floor-plan upload shows the new plan', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      await setPlanSize(page, 6, 6);
      // A plain red 300 x 300 image, made by the browser itself.
      const base64 = await page.evaluate(async () => {
        const canvas = new OffscreenCanvas(300, 300);
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#ff0000';
        ctx.fillRect(0, 0, 300, 300);
        const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
        let text = '';
        for (const b of bytes) text += String.fromCharCode(b);
        return btoa(text);
      });
      await page.setInputFiles('#plan-file', { name: 'red.png', mimeType: 'image/png', buffer: Buffer.from(base64, 'base64') });
      await page.locator('#plan-preview').waitFor({ state: 'visible', timeout: LONG });
      await page.locator('#plan-preview-info', { hasText: '300 × 300 px' }).waitFor({ timeout: LONG });
      await page.click('#plan-upload');
      await page.locator('#plan-result', { hasText: 'New floor plan 300 × 300 px' }).waitFor({ timeout: LONG });
      assert.match(await page.locator('#plan-result').innerText(), /before: 6 × 6 m/);
      await page.locator('#plan-caption', { hasText: '(300 × 300 px)' }).waitFor({ timeout: LONG });
      await waitUntil(async () => JSON.stringify(await planPixel(page, 3, 3)) === '[255,0,0]', LONG, 'the red plan on the map');
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('the page reconnects by itself after a restart', async () => {
    await withServer(async (server) => {
      const { page, context, problems } = await openPage(server);
      await page.locator('#stream-state[data-state=open]').waitFor({ timeout: LONG });
      await showPanel(page, 'Settings');
      // A restart asks first; cancelling leaves the server alone.
      await page.click('#restart');
      await page.locator('#confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await page.locator('#restart-state').innerText(), '');
      await page.click('#restart');
      await page.locator('#confirm-dialog').getByRole('button', { name: 'Restart' }).click();
      await page.locator('#restart-state', { hasText: 'The server is back' }).waitFor({ timeout: 2 * LONG });
      await page.locator('#stream-state[data-state=open]').waitFor({ timeout: LONG });
      // It really was a new start, not a page that only says so.
      await waitUntil(() => server.log().split('Serving on').length - 1 >= 2, LONG, 'the second start in the server log');
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('the cloud panel shows the server\'s answers as they come', async (t) => {
    await withServer(async (server) => {
      // The login below must not leave this machine: only with no cloud service configured, or a
      // local one, does it run.
      const cloudUrl = JSON.parse(fs.readFileSync(path.join(server.folder, 'config.json'), 'utf8')).kivotra_url ?? '';
      if (cloudUrl !== '' && !cloudUrl.startsWith('http://127.0.0.1')) {
        t.skip(`this build has a cloud service configured (${cloudUrl})`);
        return;
      }
      const { page, context, problems } = await openPage(server);
      await showPanel(page, 'Cloud');
      await page.locator('#cloud-logged-in', { hasText: 'no' }).waitFor({ timeout: LONG });
      // No cloud service is configured here, so the login fails and says so.
      await page.fill('#login-email', 'user@example.invalid');
      await page.fill('#login-password', 'secret');
      await page.locator('#cloud-login-form').getByRole('button', { name: 'Log in' }).click();
      await page.locator('#cloud-log li', { hasText: 'kivotra login failed' }).waitFor({ timeout: LONG });
      await page.click('#cloud-run');
      await page.locator('#cloud-log li', { hasText: 'Choose a building first' }).waitFor({ timeout: LONG });
      assert.equal(await page.locator('#cloud-logged-in').innerText(), 'no');
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('the page fits wide and narrow windows and works from the keyboard', async () => {
    await withServer(async (server) => {
      for (const viewport of [{ width: 1280, height: 800 }, { width: 400, height: 760 }]) {
        const { page, context, problems } = await openPage(server, viewport);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `no sideways scrolling at ${viewport.width} px (overflow ${overflow})`);
        const box = await page.locator('#map').boundingBox();
        assert.ok(box.width >= 200 && box.height >= 200, `map large enough at ${viewport.width} px: ${JSON.stringify(box)}`);
        // Tabs follow the arrow keys; the chosen panel's controls are reachable.
        await page.getByRole('tab', { name: 'Anchors' }).focus();
        await page.keyboard.press('ArrowRight');
        assert.equal(await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
        assert.ok(await page.locator('#panel-settings').isVisible());
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => document.activeElement?.closest('[role=tabpanel]')?.id);
        assert.equal(focused, 'panel-settings');
        assert.deepEqual(problems, []);
        await context.close();
      }
    });
  });
  test('the "tracked" switch draws the tracks and their accuracy over the map', async () => {
    await withServer(async (server) => {
      const udpPort = await freeUdpPort();
      const simulator = await startAnchorsim(udpPort);
      try {
        const post = (pathname, body) =>
          fetch(`http://127.0.0.1:${server.port}${pathname}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
        assert.equal((await post('/api/udp', { port: String(udpPort) })).status, 200);
        assert.equal((await post('/api/floorplan_size', { floor_plan_size_x: 6, floor_plan_size_y: 6 })).status, 200);
        await getJson(server, '/api/rescan');
        for (const a of SIMULATED_ANCHORS) {
          const config = { x: a.x, y: a.y, z: 0, azimuthAngle: a.azimuthAngle, tiltAngle: 0, angleMin: -90, angleMax: 90 };
          assert.equal((await post('/api/anchor', { mac: a.mac, config })).status, 200);
        }
        const { page, context, problems } = await openPage(server);
        const overlay = page.locator('#tracks-overlay canvas');
        assert.equal(await overlay.getAttribute('data-tracks'), '0');
        await page.getByLabel('tracked').check();
        await waitUntil(async () => (await overlay.getAttribute('data-tracks')) === '1', LONG, 'a track on the map');
        // The track's colour at its own position on the overlay.
        const colour = await page.evaluate(() => {
          const frame = JSON.parse(document.getElementById('map').dataset.frame);
          const canvas = document.querySelector('#tracks-overlay canvas');
          return new Promise((resolve) => {
            const socket = new WebSocket(`ws://${location.host}/ws/tracks`);
            socket.onmessage = (event) => {
              const [track] = JSON.parse(event.data);
              if (!track) return;
              socket.close();
              requestAnimationFrame(() => {
                const ratio = window.devicePixelRatio || 1;
                const sx = Math.round((frame.left + track.x * frame.scale) * ratio);
                const sy = Math.round((frame.top + track.y * frame.scale) * ratio);
                resolve({ alpha: canvas.getContext('2d').getImageData(sx - 20, sy - 20, 40, 40).data.filter((_, i) => i % 4 === 3).some((a) => a > 200), track });
              });
            };
          });
        });
        assert.ok(colour.alpha, `nothing drawn near ${JSON.stringify(colour.track)}`);
        assert.ok(colour.track.accuracy > 0);
        await page.getByLabel('filtered').check();
        await waitUntil(async () => (await overlay.getAttribute('data-tracks')) === '0', LONG, 'no tracks drawn');
        assert.deepEqual(problems, []);
        await context.close();
      } finally {
        await simulator.stop();
      }
    });
  });
});
