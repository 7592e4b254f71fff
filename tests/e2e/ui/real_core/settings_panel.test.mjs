import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { describe, it } from 'node:test';
import { defaultAppState } from '../fake_core.mjs';
import { openWindow } from '../harness.mjs';
import { freePort, readState, recordBridge, useRealCore } from './bridge.mjs';
import { ACCEPTED_TERMS } from '../../common/program.mjs';

// Shared, busy machines: generous limits, and every wait below is bounded.
const T = { timeout: 120000 };
const WAIT = { timeout: 20000 };

const ACCEPTED = ACCEPTED_TERMS;

describe('settings panel against the real core', () => {
  const run = useRealCore({ start: false });

  async function openPanel(page) {
    await page.locator('.settings-button').click(WAIT);
    await page.locator('.settings-panel').waitFor(WAIT);
  }

  it('choices reach state.json and survive a restart; the auto-pin switch shows the core sentence', T, async () => {
    await mkdir(run.folders.appData, { recursive: true });
    await writeFile(run.folders.stateFile, JSON.stringify({ ...defaultAppState(), ...ACCEPTED, pin_max_edge: 500 }, null, 2));
    const port = await freePort();
    await run.start({ port });
    let bridge;
    const { page, problems } = await openWindow(run.browser.context, { pageUrl: () => run.core.url }, { prepare: (created) => (bridge = recordBridge(created)) });
    await page.locator('.workspace-container').first().waitFor({ state: 'attached', ...WAIT });
    await openPanel(page);

    assert.match(await page.locator('.settings-panel').textContent(), /Max edge: 500px\./);
    await page.getByRole('combobox', { name: 'Window size' }).click(WAIT);
    assert.equal(await page.locator('.settings-dropdown-option.active').count(), 0);
    await page.getByRole('combobox', { name: 'Appearance' }).click(WAIT);
    assert.equal(await page.locator('.settings-dropdown-menu').count(), 2);
    await page.locator('.settings-group-title').first().click(WAIT);
    assert.equal(await page.locator('.settings-dropdown-menu').count(), 0);

    // Whatever the core answers about auto pin, the page shows it and changes no store itself.
    await page.getByRole('switch', { name: 'Auto pin' }).click(WAIT);
    const toggled = await bridge.waitFor((entry) => entry.cmd === 'set_clipboard_auto_pin_enabled', { core: run.core, what: 'auto-pin switch' });
    if (!toggled.ok) {
      await page.locator('.settings-panel .settings-error').waitFor(WAIT);
      assert.equal(await page.locator('.settings-panel .settings-error').textContent(), toggled.error);
      assert.equal(await page.getByRole('switch', { name: 'Auto pin' }).getAttribute('aria-checked'), 'false');
    }

    await page.getByRole('combobox', { name: 'Window size' }).click(WAIT);
    await page.getByRole('option', { name: '800px' }).click(WAIT);
    await page.getByRole('combobox', { name: 'Appearance' }).click(WAIT);
    await page.getByRole('option', { name: 'Dark' }).click(WAIT);
    await page.getByRole('switch', { name: 'Thumbnail cache' }).click(WAIT);
    await page.getByRole('combobox', { name: 'Language' }).click(WAIT);
    await page.getByRole('option', { name: 'Traditional Chinese' }).click(WAIT);
    // Every text of the window follows at once.
    assert.deepEqual(await page.locator('.workspace-tab').allTextContents(), ['瀏覽', '雙目錄對比', '自由對比']);
    assert.match(await page.locator('.settings-panel').textContent(), /外觀/);

    const chosen = (s) => s.language_mode === 'zh-Hant' && s.theme_mode === 'dark' && s.pin_max_edge === 800 && s.thumbnail_cache_enabled === true;
    await bridge.waitFor((entry) => entry.cmd === 'save_app_state' && entry.ok && chosen(entry.args.state), { core: run.core, what: 'save of the choices' });
    assert.ok(chosen(await readState(run.folders)), JSON.stringify(await readState(run.folders)));

    await run.start({ port });
    await page.goto(run.core.url);
    await page.locator('.workspace-container').first().waitFor({ state: 'attached', ...WAIT });
    assert.deepEqual(await page.locator('.workspace-tab').allTextContents(), ['瀏覽', '雙目錄對比', '自由對比']);
    await openPanel(page);
    const triggers = await page.locator('.settings-dropdown-trigger').allTextContents();
    assert.deepEqual(triggers.slice(0, 3).map((text) => text.trim()), ['繁體中文', '深色', '800px']);
    assert.equal(await page.locator('.settings-switch').nth(1).getAttribute('aria-checked'), 'true');
    assert.deepEqual(problems, []);
  });

  it('the auto-pin switch and pause reach the real core: its status, its toast and state.json', T, async () => {
    await mkdir(run.folders.appData, { recursive: true });
    await writeFile(run.folders.stateFile, JSON.stringify({ ...defaultAppState(), ...ACCEPTED }, null, 2));
    await run.start();
    const { page, problems } = await openWindow(run.browser.context, { pageUrl: () => run.core.url });
    await page.locator('.workspace-container').first().waitFor({ state: 'attached', ...WAIT });
    await openPanel(page);

    const autoPin = page.getByRole('switch', { name: 'Auto pin' });
    await autoPin.click(WAIT);
    await page.waitForFunction(() => document.querySelector('.settings-switch')?.getAttribute('aria-checked') === 'true', null, WAIT);
    await page.locator('.auto-pin-details', { hasText: 'Listening' }).first().waitFor(WAIT);
    assert.equal(await page.locator('.settings-panel .settings-error').count(), 0);

    await page.getByRole('button', { name: 'Pause' }).click(WAIT);
    await page.locator('.app-status-toast', { hasText: 'Auto pin is paused' }).waitFor(WAIT);
    await page.getByRole('button', { name: 'Resume' }).waitFor(WAIT);
    const stored = await readState(run.folders);
    assert.equal(stored.clipboard_auto_pin_enabled, true);
    assert.equal(stored.clipboard_auto_pin_paused, true);
    assert.equal(stored.clipboard_auto_pin_shortcut, 'Ctrl+Alt+A');
    assert.deepEqual(problems, []);
  });
});
