import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCEPTED_TERMS } from '../../common/program.mjs';
import { pixelsChangedBy } from '../../common/contrast.mjs';
import { pngBytes, pngPixels } from '../../common/png.mjs';
import { openWindow, screenshot, useFakeCore } from '../harness.mjs';

const T = { timeout: 90000 };

async function tabTo(page, target) {
  for (let i = 0; i < 80; i += 1) {
    if (await target.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail('never reached by Tab');
}

// What a control gains when Tab brings the focus to it, against the same place without the
// focus: the pixels that changed by 3:1 or more, and the length of the control's outline.
async function ringOf(page, target, around = target) {
  await page.mouse.move(1, 1);
  const b = await around.boundingBox();
  const clip = { x: Math.max(0, b.x - 8), y: Math.max(0, b.y - 8), width: b.width + 16, height: b.height + 16 };
  await tabTo(page, target);
  const focused = pngPixels(await page.screenshot({ clip }));
  await target.evaluate((element) => element.blur());
  const plain = pngPixels(await page.screenshot({ clip }));
  return { changed: pixelsChangedBy(plain, focused, 3), outline: Math.round(2 * (b.width + b.height)) };
}

describe('focus rings against the fake core', () => {
  const { core, browser } = useFakeCore();

  for (const theme of ['light', 'dark']) {
    it(`every control of the terms dialog shows a ring that stands out, ${theme}`, T, async () => {
      core.appState = { ...core.appState, theme_mode: theme };
      const { page, problems } = await openWindow(browser.context, core);
      await page.locator('.legal-consent-modal').waitFor();
      for (const [name, css] of [
        ['the terms checkbox', '#legal-consent-confirm'],
        ['a document link', '.legal-consent-link'],
        ['Decline', '.legal-consent-secondary'],
        ['Agree and Continue while not allowed', '.legal-consent-primary'],
      ]) {
        const ring = await ringOf(page, page.locator(css).first());
        assert.ok(ring.changed >= ring.outline, `${name}: ${ring.changed} pixels at 3:1 around an outline of ${ring.outline}`);
      }
      await tabTo(page, page.locator('.legal-consent-primary'));
      await screenshot(page, `focus-terms-agree-${theme}`);
      assert.deepEqual(problems, []);
    });

    it(`the main window's controls show a ring that stands out, ${theme}`, T, async () => {
      core.appState = { ...core.appState, ...ACCEPTED_TERMS, theme_mode: theme };
      const entries = ['a.png', 'b.png'].map((filename) => ({
        path: `/A/${filename}`, filename, file_size: 1234, modified: '2026-08-01 10:00:00', modified_unix_nanos: '1',
        content_signature: `/A/${filename}#1`, is_symlink: false, symlink_target_path: null,
      }));
      for (const e of entries) core.assets.set(e.path, { body: pngBytes(8, 8, () => [30, 60, 220]) });
      core.script('scan_folder', () => entries);
      core.script('shell:dialog|open', { value: '/A' });
      const { page, problems } = await openWindow(browser.context, core);
      await page.locator('.browse-toolbar .toolbar-button').first().click();
      await page.locator('.browse-image-row.active').waitFor();
      for (const [name, target, around] of [
        ['the active tab', '.workspace-tab.active'],
        ['Settings', '.settings-button'],
        ['Open folder', '.browse-toolbar .toolbar-button'],
        ['the filter field', '.toolbar-search input', '.toolbar-search'],
        ['the current row', '.browse-image-row.active'],
      ]) {
        const ring = await ringOf(page, page.locator(target).first(), page.locator(around ?? target).first());
        assert.ok(ring.changed >= ring.outline, `${name}: ${ring.changed} pixels at 3:1 around an outline of ${ring.outline}`);
      }
      assert.deepEqual(problems, []);
    });
  }

  // The two dialogs the real program's tier cannot bring up: no update server and no shortcut
  // owner there.
  it('the shortcut and update dialogs keep the focus, and Escape closes one layer at a time', T, async () => {
    core.appState = { ...core.appState, ...ACCEPTED_TERMS };
    core.script('get_clipboard_auto_pin_status', () => ({ enabled: true, paused: false, shortcut: 'Ctrl+Alt+A', position: 'auto', error: null }));
    core.script('get_update_channel_info', { value: { channel: 'direct', channel_id: 'direct', supports_in_app_updates: true, app_id: '100001',
      product_domain: 'https://vistelo.app', platform: 'linux', manifest_channel: 'stable', endpoint: 'https://vistelo.app/api/updates', app_store_url: null } });
    core.script('check_for_update', { value: { version: '1.4.0', current_version: '1.3.5', latest_version_code: 1004000, notes: 'Fixes.',
      release_url: 'https://vistelo.app/releases/1.4.0', force_update: false } });
    const { page, problems } = await openWindow(browser.context, core);
    const focusedIn = (css) => page.evaluate((c) => document.activeElement?.closest(c) !== null, css);
    const focusedOn = (css) => page.evaluate((c) => document.activeElement?.matches(c) ?? false, css);

    await tabTo(page, page.locator('.settings-button'));
    await page.keyboard.press('Enter');
    await tabTo(page, page.getByRole('button', { name: 'Modify' }));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('shortcut-input'));
    // Escape from a button of the dialog too, not only from its field; the panel stays.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Tab');
    assert.ok(await focusedIn('.settings-shortcut-modal'), 'Tab from nowhere went outside the shortcut dialog');
    await page.locator('.shortcut-cancel').focus();
    await page.keyboard.press('Escape');
    await page.locator('.settings-shortcut-modal').waitFor({ state: 'detached' });
    assert.ok(await page.getByRole('button', { name: 'Modify' }).evaluate((e) => e === document.activeElement), 'the focus went back to Modify');
    await page.keyboard.press('Escape');
    await page.locator('.settings-panel').waitFor({ state: 'detached' });
    assert.ok(await focusedOn('.settings-button'), 'the focus went back to the gear');

    await tabTo(page, page.locator('.update-notice-button'));
    await page.keyboard.press('Enter');
    await page.locator('.update-modal').waitFor();
    for (const key of [...Array(8).fill('Tab'), ...Array(8).fill('Shift+Tab')]) {
      await page.keyboard.press(key);
      assert.ok(await focusedIn('.update-modal'), `${key} left the update dialog`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.update-modal').count(), 1, 'Escape closed the update dialog');
    await tabTo(page, page.locator('.update-secondary-button'));
    await page.keyboard.press('Enter');
    await page.locator('.update-modal').waitFor({ state: 'detached' });
    assert.ok(await focusedOn('.update-notice-button'), 'the focus went back to the notice');
    assert.deepEqual(problems, []);
  });
});
