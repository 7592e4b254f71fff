import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { openWindow, screenshot, useFakeCore } from '../harness.mjs';
import { defaultAppState } from '../fake_core.mjs';
import { ACCEPTED_TERMS } from '../../common/program.mjs';

// The machines here are shared and busy: generous limits, no timing assertions.
const T = { timeout: 90000 };

const ACCEPTED = ACCEPTED_TERMS;

const IN_APP_CHANNEL = {
  channel: 'direct',
  channel_id: 'direct',
  supports_in_app_updates: true,
  app_id: '100001',
  product_domain: 'https://vistelo.app',
  platform: 'linux',
  manifest_channel: 'stable',
  endpoint: 'https://vistelo.app/api/updates',
  app_store_url: null,
};

const UPDATE = {
  version: '1.4.0',
  current_version: '1.3.5',
  latest_version_code: 1004000,
  notes: '# New\n- one\n- two\n\nRead [more](https://vistelo.app/n). <img src=x onerror=alert(1)>',
  release_url: 'https://vistelo.app/releases/1.4.0',
  force_update: false,
};

const status = (overrides = {}) => ({ enabled: true, paused: false, shortcut: 'Ctrl+Alt+A', position: 'auto', error: null, ...overrides });

// Each [selector, class] names a part of the dialog and the class of its own it must carry
// besides the dialogs' shared ones.
async function assertParts(page, dialog, parts) {
  for (const [selector, name] of parts) {
    const classes = await page.locator(`${dialog} ${selector}`).first().getAttribute('class');
    assert.ok(classes?.split(/\s+/).includes(name), `${dialog} ${selector}: "${classes}" lacks ${name}`);
  }
}

// A scripted answer held until the test lets it go.
function held(value) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  return { answer: { gate, value }, release };
}

describe('settings, update, agent and about panels against the fake core', () => {
  const { core, browser } = useFakeCore();
  beforeEach(() => {
    core.appState = { ...defaultAppState(), ...ACCEPTED };
  });

  async function openMain() {
    const { page, problems } = await openWindow(browser.context, core);
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
    await core.waitForCall('get_clipboard_auto_pin_status');
    return { page, problems };
  }

  async function openPanel(page) {
    await page.locator('.settings-button').click();
    await page.locator('.settings-panel').waitFor();
  }

  it('auto pin: disabled details, refused and accepted shortcuts, backdrop cancel', T, async () => {
    const { page, problems } = await openMain();
    await openPanel(page);
    const details = page.locator('.auto-pin-details');
    assert.equal(await details.count(), 3);
    for (let i = 0; i < 3; i += 1) assert.match(await details.nth(i).getAttribute('class'), /disabled/);
    assert.equal(await page.getByRole('button', { name: 'Pause' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Modify' }).isDisabled(), true);
    assert.equal(await page.getByRole('combobox', { name: 'Pin position' }).isDisabled(), true);

    // The switch changes nothing by itself: only the core's answer does.
    core.fail('set_clipboard_auto_pin_enabled', 'Command set_clipboard_auto_pin_enabled not found');
    const autoPin = page.getByRole('switch', { name: 'Auto pin' });
    await autoPin.click();
    await page.locator('.settings-panel .settings-error').waitFor();
    assert.equal(await page.locator('.settings-panel .settings-error').textContent(), 'Command set_clipboard_auto_pin_enabled not found');
    assert.equal(await autoPin.getAttribute('aria-checked'), 'false');

    core.script('set_clipboard_auto_pin_enabled', (args) => status({ enabled: args.enabled }));
    await autoPin.click();
    await page.waitForFunction(() => document.querySelector('.settings-switch')?.getAttribute('aria-checked') === 'true');
    assert.equal(await page.locator('.settings-panel .settings-error').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Modify' }).isDisabled(), false);
    assert.equal(await page.locator('.auto-pin-details').first().textContent().then((t) => t.includes('Listening')), true);

    await page.getByRole('button', { name: 'Modify' }).click();
    const input = page.locator('.shortcut-input');
    await page.waitForFunction(() => document.activeElement?.classList.contains('shortcut-input'));
    assert.equal(await input.inputValue(), 'Ctrl+Alt+A');
    await page.keyboard.press('KeyB');
    assert.equal(await page.locator('.shortcut-error').textContent(), 'Use at least one modifier key.');
    assert.equal(await input.inputValue(), 'Ctrl+Alt+A');
    await page.keyboard.press('Control+NumpadAdd');
    assert.equal(await input.inputValue(), 'Ctrl++');
    assert.equal(await page.locator('.shortcut-error').count(), 0);

    core.fail('set_clipboard_auto_pin_shortcut', 'Shortcut must include at least one modifier and one key.');
    await page.keyboard.press('Enter');
    await page.locator('.shortcut-error').waitFor();
    assert.equal(await page.locator('.shortcut-error').textContent(), 'Shortcut must include at least one modifier and one key.');
    assert.equal((await core.waitForCall('set_clipboard_auto_pin_shortcut')).args.shortcut, 'Ctrl++');
    assert.equal(await page.locator('.settings-shortcut-modal').count(), 1);
    assert.equal(await page.locator('.settings-shortcut-value').textContent(), 'Ctrl+Alt+A');
    // The panel's own error line stays hidden while the dialog shows the sentence.
    assert.equal(await page.locator('.settings-panel .settings-error').count(), 0);

    core.script('set_clipboard_auto_pin_shortcut', (args) => status({ shortcut: args.shortcut }));
    await page.keyboard.press('Control+Shift+Minus');
    assert.equal(await input.inputValue(), 'Ctrl+Shift+-');
    await page.locator('.shortcut-save').click();
    await page.locator('.settings-shortcut-modal').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.settings-shortcut-value').textContent(), 'Ctrl+Shift+-');
    assert.equal(await page.locator('.settings-panel').count(), 1);

    await page.getByRole('button', { name: 'Modify' }).click();
    await page.keyboard.press('Alt+Shift+F5');
    assert.equal(await input.inputValue(), 'Alt+Shift+F5');
    await screenshot(page, 'panels-shortcut-dialog');
    await page.mouse.click(100, 600);
    await page.locator('.settings-shortcut-modal').waitFor({ state: 'detached' });
    await page.locator('.settings-panel').waitFor({ state: 'detached' });
    assert.equal(core.callsOf('set_clipboard_auto_pin_shortcut').length, 2);
    assert.deepEqual(problems, []);
  });

  it('choices: two lists open at once, one outside click, language and size saved', T, async () => {
    core.appState.pin_max_edge = 500;
    const { page, problems } = await openMain();
    await openPanel(page);
    assert.match(await page.locator('.settings-panel').textContent(), /Max edge: 500px\./);
    await page.getByRole('combobox', { name: 'Window size' }).click();
    assert.equal(await page.locator('.settings-dropdown-option.active').count(), 0);
    await page.getByRole('combobox', { name: 'Language' }).click();
    assert.equal(await page.locator('.settings-dropdown-menu').count(), 2);
    await screenshot(page, 'panels-settings-two-lists');
    await page.locator('.settings-group-title').first().click();
    assert.equal(await page.locator('.settings-dropdown-menu').count(), 0);
    assert.equal(await page.locator('.settings-panel').count(), 1);

    await page.getByRole('combobox', { name: 'Window size' }).click();
    await page.getByRole('option', { name: '640px' }).click();
    assert.match(await page.locator('.settings-panel').textContent(), /Max edge: 640px\./);
    await page.getByRole('combobox', { name: 'Language' }).click();
    await page.getByRole('option', { name: 'Simplified Chinese' }).click();
    assert.deepEqual(await page.locator('.workspace-tab').allTextContents(), ['浏览', '双目录对比', '自由对比']);
    await page.getByRole('switch', { name: '缩略图缓存' }).click();
    const saves = core.callsOf('save_app_state').map((call) => call.args.state);
    const last = saves[saves.length - 1];
    assert.equal(last.language_mode, 'zh-Hans');
    assert.equal(last.pin_max_edge, 640);
    assert.equal(last.thumbnail_cache_enabled, true);
    assert.deepEqual(problems, []);
  });

  it('the hover zone keeps the panel open on the way down and closes it 41 px left', T, async () => {
    const { page } = await openMain();
    await openPanel(page);
    const gear = await page.locator('.settings-button').boundingBox();
    const panel = await page.locator('.settings-panel').boundingBox();
    await page.mouse.move(gear.x + gear.width / 2, gear.y + gear.height / 2);
    await page.mouse.move(gear.x + gear.width / 2, panel.y + panel.height / 2, { steps: 8 });
    await page.mouse.move(panel.x - 40, panel.y + 100, { steps: 4 });
    assert.equal(await page.locator('.settings-panel').count(), 1);
    await page.mouse.move(panel.x - 41, panel.y + 100);
    await page.locator('.settings-panel').waitFor({ state: 'detached' });
  });

  it('updates: the fallback channel runs no silent check; a manual one still asks', T, async () => {
    core.fail('get_update_channel_info', 'Command get_update_channel_info not found');
    const { page } = await openMain();
    await core.waitForCall('get_update_channel_info');
    await openPanel(page);
    assert.equal(core.callsOf('check_for_update').length, 0);
    core.fail('check_for_update', 'Command check_for_update not found');
    await page.getByRole('button', { name: 'Check for Updates' }).click();
    await page.locator('.update-status.error').waitFor();
    assert.equal(await page.locator('.update-status').textContent(), 'Update check failed: Command check_for_update not found');
    assert.deepEqual((await core.waitForCall('check_for_update')).args, { locale: 'en' });
  });

  it('updates: a silent check that failed shows nothing and announces nothing', T, async () => {
    core.script('get_update_channel_info', { value: IN_APP_CHANNEL });
    core.fail('check_for_update', 'Could not resolve host: vistelo.invalid');
    const { page, problems } = await openMain();
    await core.waitForCall('check_for_update');
    await openPanel(page);
    // The core answers in order on one socket: once a later answer shows, the failure was read.
    core.script('set_clipboard_auto_pin_enabled', (args) => status({ enabled: args.enabled }));
    await page.getByRole('switch', { name: 'Auto pin' }).click();
    await page.waitForFunction(() => document.querySelector('.settings-switch')?.getAttribute('aria-checked') === 'true');
    assert.equal(await page.locator('.update-status').count(), 0);
    for (const announcement of ['.update-toast', '.update-notice-button', '.update-modal']) {
      assert.equal(await page.locator(announcement).count(), 0, announcement);
    }
    assert.deepEqual(problems, []);
  });

  it('updates: a silent check the user took over by a press shows its failure', T, async () => {
    core.script('get_update_channel_info', { value: IN_APP_CHANNEL });
    const check = held(null);
    core.script('check_for_update', { gate: check.answer.gate, error: 'Could not resolve host: vistelo.invalid' });
    const { page, problems } = await openMain();
    await core.waitForCall('check_for_update');
    await openPanel(page);
    await page.locator('.update-check-button').click();
    check.release();
    await page.locator('.update-status.error').waitFor();
    assert.equal(await page.locator('.update-status').textContent(), 'Update check failed: Could not resolve host: vistelo.invalid');
    assert.equal(core.callsOf('check_for_update').length, 1);
    assert.deepEqual(problems, []);
  });

  it('updates: a silent check finding nothing says up to date; quick presses make one call', T, async () => {
    core.script('get_update_channel_info', { value: IN_APP_CHANNEL });
    const check = held(null);
    core.script('check_for_update', check.answer);
    const { page } = await openMain();
    await core.waitForCall('check_for_update');
    await openPanel(page);
    const button = page.locator('.update-check-button');
    // A press while the silent check runs takes it over instead of sending another.
    await button.click();
    assert.equal(await button.textContent(), 'Checking...');
    assert.equal(await button.isDisabled(), true);
    check.release();
    await page.locator('.update-status').waitFor();
    assert.equal(await page.locator('.update-status').textContent(), 'You are up to date.');
    assert.equal(core.callsOf('check_for_update').length, 1);

    const again = held(UPDATE);
    core.script('check_for_update', again.answer);
    await button.click();
    await button.click({ force: true });
    await button.evaluate((element) => element.click());
    again.release();
    await page.locator('.update-modal').waitFor();
    assert.equal(core.callsOf('check_for_update').length, 2);
    // A manual check leaves the panel open behind the dialog.
    assert.equal(await page.locator('.settings-panel').count(), 1);
  });

  it('updates: a silent check announces with a toast and a notice; notes stay text', T, async () => {
    core.script('get_update_channel_info', { value: IN_APP_CHANNEL });
    core.script('check_for_update', { value: UPDATE });
    const { page, problems } = await openMain();
    await page.locator('.update-toast').waitFor();
    assert.match(await page.locator('.update-toast').textContent(), /Vistelo 1\.4\.0 is available/);
    assert.equal(await page.locator('.update-notice-label').textContent(), 'Update 1.4.0');
    await page.locator('.update-toast-button', { hasText: 'Later' }).click();
    assert.equal(await page.locator('.update-toast').count(), 0);
    await page.locator('.update-notice-button').click();
    await page.locator('.update-modal').waitFor();
    const notes = page.locator('.update-notes');
    assert.equal(await notes.locator('h3').textContent(), 'New');
    assert.equal(await notes.locator('li').count(), 2);
    assert.equal(await notes.locator('img').count(), 0);
    assert.match(await notes.locator('p').textContent(), /<img src=x onerror=alert\(1\)>/);
    await notes.locator('.update-inline-link').click();
    assert.equal((await core.waitForCall('open_external_url')).args.url, 'https://vistelo.app/n');
    assert.equal(await page.locator('.update-primary-button').textContent(), 'Download and Restart');
    await screenshot(page, 'panels-update-dialog');
    await page.locator('.update-secondary-button').click();
    assert.equal(await page.locator('.update-modal').count(), 0);
    assert.deepEqual(problems, []);
  });

  it('updates: a forced update locks the dialog until an install fails, then can be retried', T, async () => {
    core.script('get_update_channel_info', { value: IN_APP_CHANNEL });
    core.script('check_for_update', { value: { ...UPDATE, force_update: true } });
    core.fail('install_update', 'This platform installs no Windows package.');
    const { page } = await openMain();
    await page.locator('.update-modal').waitFor();
    assert.equal(await page.locator('.update-toast').count(), 0);
    assert.equal(await page.locator('.update-modal-close').isDisabled(), true);
    assert.equal(await page.locator('.update-secondary-button').isDisabled(), true);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 700);
    assert.equal(await page.locator('.update-modal').count(), 1);

    await page.locator('.update-primary-button').click();
    await page.locator('.update-progress-panel.error').waitFor();
    assert.equal(await page.locator('.update-progress-copy').textContent(), 'Update failed: This platform installs no Windows package.');
    assert.equal(await page.locator('.update-modal-close').isDisabled(), false);
    assert.equal(await page.locator('.update-secondary-button').isDisabled(), false);
    assert.equal(await page.locator('.update-modal-link').isDisabled(), false);
    await page.locator('.update-primary-button').click();
    await core.waitForCall('install_update', 2);
    await page.locator('.update-progress-panel.error').waitFor();
    await page.locator('.update-modal-close').click();
    assert.equal(await page.locator('.update-modal').count(), 0);
  });

  it('updates: a release page with an action_url opens it and closes the dialog', T, async () => {
    core.script('get_update_channel_info', { value: IN_APP_CHANNEL });
    const { page } = await openMain();
    core.script('check_for_update', {
      value: { ...UPDATE, distribution_type: 'release_page', action_url: 'https://vistelo.app/download' },
    });
    await openPanel(page);
    await page.locator('.update-check-button').click();
    await page.locator('.update-modal').waitFor();
    assert.equal(await page.locator('.update-primary-button').textContent(), 'Open Download Page');
    await page.locator('.update-primary-button').click();
    assert.equal((await core.waitForCall('open_external_url')).args.url, 'https://vistelo.app/download');
    await page.locator('.update-modal').waitFor({ state: 'detached' });
    assert.equal(core.callsOf('install_update').length, 0);
  });

  it('updates: newer terms are agreed and saved before the install is asked for', T, async () => {
    const { page } = await openMain();
    core.script('check_for_update', {
      value: { ...UPDATE, legal_required_revision: '2026-09-01', legal_content_hash: 'abc' },
    });
    core.fail('install_update', 'This platform installs no Windows package.');
    await openPanel(page);
    await page.locator('.update-check-button').click();
    await page.locator('.update-modal').waitFor();
    const primary = page.locator('.update-primary-button');
    assert.match(await primary.getAttribute('class'), /blocked/);
    await primary.click();
    assert.match(await page.locator('.update-legal-consent-check').getAttribute('class'), /nudge/);
    assert.equal(core.callsOf('install_update').length, 0);
    await page.locator('#update-legal-consent-confirm').check();
    await primary.click();
    await core.waitForCall('install_update');
    const installAt = core.calls.findIndex((call) => call.cmd === 'install_update');
    const saveAt = core.calls.findIndex(
      (call) => call.cmd === 'save_app_state' && call.args.state.accepted_legal_revision === '2026-09-01',
    );
    assert.ok(saveAt >= 0 && saveAt < installAt, `save at ${saveAt}, install at ${installAt}`);
    assert.equal(core.calls[saveAt].args.state.legal_content_hash, 'abc');
    await page.locator('.update-progress-panel.error').waitFor();
    await page.locator('.update-modal-close').click();
    await openPanel(page);
    assert.equal(await page.locator('.update-status').textContent(), 'Update check failed: This platform installs no Windows package.');
  });

  it('agent: the status at every opening, a failure keeps the last status, Escape closes', T, async () => {
    const { page, problems } = await openMain();
    core.script('get_agent_integration_status', { value: { enabled: true, last_error: null, queue: 0 } });
    await openPanel(page);
    assert.match(await page.locator('.settings-agent-row').textContent(), /CLI and MCP are available/);
    await page.locator('.settings-agent-row').click();
    await page.locator('.agent-modal').waitFor();
    assert.equal(await page.locator('.settings-panel').count(), 0);
    await page.locator('.agent-diagnostics summary').click();
    await page.waitForFunction(() => document.querySelector('.agent-diagnostics pre')?.textContent?.includes('"queue": 0'));
    assert.equal(await page.locator('.agent-modal .settings-error').count(), 0);
    await page.keyboard.press('Escape');
    await page.locator('.agent-modal').waitFor({ state: 'detached' });

    core.fail('get_agent_integration_status', 'Command get_agent_integration_status not found');
    await openPanel(page);
    await page.locator('.settings-agent-row').click();
    await page.locator('.agent-modal .settings-error').waitFor();
    assert.equal(
      await page.locator('.agent-modal .settings-error').textContent(),
      'Agent integration error: Command get_agent_integration_status not found',
    );
    await page.locator('.agent-diagnostics summary').click();
    assert.match(await page.locator('.agent-diagnostics pre').textContent(), /"enabled": true/);
    await screenshot(page, 'panels-agent-dialog');
    assert.equal(core.callsOf('get_agent_integration_status').length, 2);
    await page.locator('.agent-modal-backdrop').click({ position: { x: 5, y: 5 } });
    await page.locator('.agent-modal').waitFor({ state: 'detached' });
    // The header's "×" carries the dialogs' close-button class.
    await openPanel(page);
    await page.locator('.settings-agent-row').click();
    await assertParts(page, '.agent-modal', [
      ['header', 'agent-modal-header'],
      ['header button', 'about-modal-close'],
      ['footer', 'agent-modal-footer'],
      ['footer button', 'agent-primary'],
    ]);
    await page.locator('.agent-modal .modal-close[aria-label="Close"]').click();
    await page.locator('.agent-modal').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  });

  it('about: contact and links; only its close button closes it', T, async () => {
    const { page } = await openMain();
    await openPanel(page);
    assert.match(await page.locator('.settings-version').textContent(), /^1\.3\.5 \(a0fb18f9\)$/);
    await page.locator('.settings-about-row').click();
    await page.locator('.about-modal').waitFor();
    await assertParts(page, '.about-modal', [
      ['header', 'about-modal-header'],
      ['header button', 'about-modal-close'],
    ]);
    assert.match(await page.locator('.about-info-row').textContent(), /support@vistelo\.app/);
    await page.locator('.about-link-row', { hasText: 'Privacy Policy' }).click();
    // The host is a build setting; the path and query are the page's own.
    const opened = new URL((await core.waitForCall('open_external_url')).args.url);
    assert.equal(opened.protocol, 'https:');
    assert.equal(opened.pathname + opened.search, '/legal/privacy-policy?locale=en-US');
    await screenshot(page, 'panels-about-dialog');
    await page.keyboard.press('Escape');
    await page.locator('.about-modal-backdrop').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.about-modal').count(), 1);
    await page.locator('.about-modal-close').click();
    await page.locator('.about-modal').waitFor({ state: 'detached' });
  });
});
