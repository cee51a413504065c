// The MQTT group of the Settings page in a real browser: it shows the server's settings and the
// connection's state, and a change made there reaches the server; a refused value is named.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, startServer, waitUntil } from './support.mjs';

const LONG = 60000;
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the MQTT settings are shown, changed and refused on the Settings page', async () => {
  const server = await startServer();
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(server.url);
    await page.locator('body[data-ready=true]').waitFor({ timeout: LONG });
    await page.getByRole('tab', { name: 'Settings' }).click();
    const group = page.locator('#mqtt-settings');
    await group.locator('#mqtt-state', { hasText: 'disabled' }).waitFor({ timeout: LONG });
    assert.equal(await group.locator('input[name=site]').inputValue(), 'site');
    assert.equal(await group.locator('input[name=url]').inputValue(), 'mqtt://127.0.0.1:1883');

    await group.locator('input[name=site]').fill('hall-7');
    await group.locator('input[name=run_without_clients]').check();
    await group.getByRole('button', { name: 'Apply' }).click();
    await group.locator('#mqtt-result', { hasText: 'Saved' }).waitFor({ timeout: LONG });
    const stored = await (await fetch(`${server.url}api/mqtt`)).json();
    assert.equal(stored.mqtt.site, 'hall-7');
    assert.equal(stored.run_without_clients, true);

    await group.locator('input[name=site]').fill('a/b');
    await group.getByRole('button', { name: 'Apply' }).click();
    await group.locator('#mqtt-result', { hasText: 'Not applied' }).waitFor({ timeout: LONG });
    assert.match(await group.locator('#mqtt-result').innerText(), /"site"/);

    // Switched on towards a port where nothing listens: the state and the reason show up.
    await group.locator('input[name=site]').fill('hall-7');
    await group.locator('input[name=url]').fill('mqtt://127.0.0.1:1');
    await group.locator('input[name=enabled]').check();
    await group.getByRole('button', { name: 'Apply' }).click();
    await waitUntil(async () => (await group.locator('#mqtt-error').innerText()).includes('refused'), LONG, 'the connection failure on the page');
    assert.deepEqual(errors, []);
  } catch (error) {
    error.message += `\n--- server log (end) ---\n${server.log().slice(-4000)}`;
    throw error;
  } finally {
    await context.close();
    await server.stop();
  }
});
