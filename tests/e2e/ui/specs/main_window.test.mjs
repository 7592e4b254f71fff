import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { advance, openWindow, screenshot, useFakeCore } from '../harness.mjs';
import { ACCEPTED_TERMS } from '../../common/program.mjs';

// The machines here are shared and busy: generous limits, no timing assertions.
const T = { timeout: 90000 };

function acceptedState(overrides = {}) {
  return { ...ACCEPTED_TERMS, ...overrides };
}

async function tabTexts(page) {
  return page.locator('.workspace-tab').allTextContents();
}

async function activeTab(page) {
  return page.locator('.workspace-tab.active').textContent();
}

describe('main window against the fake core', () => {
  // Local storage is shared by the context; each flow starts from a clean one.
  const { core, browser, clean } = useFakeCore();

  it('first start shows the consent dialog and holds queues, shortcuts and saves', T, async () => {
    core.externalQueue.push('/pictures/a.jpg');
    const { page, problems } = await openWindow(browser.context, core);
    await page.locator('.legal-consent-modal').waitFor();
    assert.equal(await page.locator('#legal-consent-title').textContent(), 'Before using Vistelo');
    assert.deepEqual(await tabTexts(page), ['Browse', 'Folder Compare', 'Free Compare']);

    await page.keyboard.press('Control+2');
    core.emit('external-open:paths-available');
    core.emit('automation:request-available');
    await advance(page, 500);
    // Drops work before consent: its classify call is a marker after anything sent before it.
    core.emit('shell:drag-drop', { paths: ['/pictures/b.png'], position: { x: 300, y: 300 } });
    await core.waitForCall('classify_external_paths');
    assert.equal(await activeTab(page), 'Browse');
    // Only the dropped image's opening in Browse may follow, with the save it makes at once once
    // the list is set (a delayed save would stand before the classify call).
    const browseOpening = new Set(['scan_folder', 'get_folder_position', 'add_history', 'set_folder_position', 'get_file_identity', 'get_thumbnail_path', 'get_metadata', 'save_app_state']);
    const log = core.commandLog();
    assert.deepEqual(log.slice(0, 2), ['load_app_state', 'classify_external_paths']);
    assert.deepEqual(log.slice(2).filter((cmd) => !browseOpening.has(cmd)), [], log.join(','));
    assert.deepEqual(core.externalQueue, ['/pictures/a.jpg']);

    // Escape and the backdrop do not dismiss; the links open through the core; decline closes.
    await page.keyboard.press('Escape');
    await page.locator('.legal-consent-backdrop').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.legal-consent-modal').count(), 1);
    await page.locator('.legal-consent-link', { hasText: 'User Agreement' }).click();
    const link = await core.waitForCall('open_external_url');
    assert.match(link.args.url, /^https:\/\/[^/]+\/legal\/user-agreement\?locale=en-US$/);
    await page.locator('.legal-consent-secondary').click();
    const close = await core.waitForCall('shell:window|close');
    assert.deepEqual(close.args, { label: 'main' });
    assert.deepEqual(problems, []);
  });

  it('agreeing needs the box, then records, saves and drains', T, async () => {
    core.externalQueue.push('/pictures/a.jpg');
    const { page, problems } = await openWindow(browser.context, core);
    const accept = page.locator('.legal-consent-primary');
    // The button stays pressable while blocked (aria-disabled only), as a user would find it.
    await accept.click({ force: true });
    await page.locator('.legal-consent-check.nudge').waitFor();
    await advance(page, 1400);
    await page.locator('.legal-consent-check.nudge').waitFor({ state: 'detached' });
    assert.equal(core.callsOf('save_app_state').length, 0);

    await page.locator('#legal-consent-confirm').check();
    const now = await page.evaluate(() => new Date().toISOString());
    await accept.click();
    const save = await core.waitForCall('save_app_state');
    await core.waitForCall('take_pending_external_open_paths');
    await page.locator('.legal-consent-backdrop').waitFor({ state: 'detached' });

    const state = save.args.state;
    assert.equal(Object.keys(state).length, 28);
    assert.equal(state.accepted_legal_revision, '2026-07-01');
    assert.equal(state.accepted_locale, 'en-US');
    assert.equal(state.version_code, 1003005);
    assert.equal(state.accepted_app_version_code, 1003005);
    assert.equal(state.accepted_at, now);
    assert.match(state.user_agreement_url, /\/legal\/user-agreement\?locale=en-US$/);
    assert.match(state.privacy_policy_url, /\/legal\/privacy-policy\?locale=en-US$/);
    assert.equal(state.platform, '');
    assert.equal(state.legal_content_hash, '');

    const log = core.commandLog();
    assert.ok(log.indexOf('save_app_state') < log.indexOf('take_pending_external_open_paths'), log.join(','));
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vistelo.acceptedLegalConsent')));
    assert.equal(stored.accepted_legal_revision, '2026-07-01');

    // Shortcuts work once accepted.
    await page.keyboard.press('Control+3');
    assert.equal(await activeTab(page), 'Free Compare');
    // Later saves come from the external-open batch (its tab switch and Browse opening the
    // image); the shortcut's is the first to record Free Compare.
    const saves = () => core.callsOf('save_app_state').map((c) => c.args.state.last_tab);
    for (let n = 2; !saves().includes('multi') && n < 8; n += 1) await core.waitForCall('save_app_state', n);
    assert.ok(saves().includes('multi'), JSON.stringify(core.calls.map((c) => [c.cmd, c.args.state?.last_tab])));

    // The status toast shows the translated key for 1800 ms.
    core.emit('clipboard-auto-pin:toast', 'settings.autoPinToastPaused');
    await page.locator('.app-status-toast', { hasText: 'Auto pin is paused' }).waitFor();
    await advance(page, 1800);
    await page.locator('.app-status-toast').waitFor({ state: 'detached' });

    // Text from outside is shown as text, never parsed as markup.
    core.emit('clipboard-auto-pin:toast', '<img src=x onerror="document.title=1">');
    const toast = page.locator('.app-status-toast');
    await toast.waitFor();
    assert.equal(await toast.textContent(), '<img src=x onerror="document.title=1">');
    assert.equal(await toast.locator('img').count(), 0);

    await page.locator('.skill-download-button').click();
    const skill = await core.waitForCall('open_external_url');
    assert.match(skill.args.url, /^https:\/\/[^/]+\/en\/$/);
    assert.deepEqual(problems, []);
  });

  it('a restart keeps consent and settings, and a lost state file gets the record back', T, async () => {
    core.appState = { ...core.appState, ...acceptedState(), last_tab: 'compare', pin_max_edge: 1000 };
    let { page } = await openWindow(browser.context, core);
    await page.locator('.workspace-tab.active').waitFor();
    assert.equal(await activeTab(page), 'Folder Compare');
    const save = await core.waitForCall('save_app_state');
    assert.equal(save.args.state.pin_max_edge, 960);
    assert.equal(save.args.state.last_tab, 'compare');
    assert.equal(await page.locator('.legal-consent-modal').count(), 0);
    await page.close();

    // state.json lost: local storage still holds the agreement and writes it back.
    core.reset();
    ({ page } = await openWindow(browser.context, core));
    const restored = await core.waitForCall('save_app_state');
    assert.equal(restored.args.state.accepted_legal_revision, '2026-07-01');
    assert.equal(await page.locator('.legal-consent-modal').count(), 0);
    assert.equal(await activeTab(page), 'Browse');
  });

  it('shows Loading... and no workspace until the settings arrive', T, async () => {
    let release;
    core.script('load_app_state', { gate: new Promise((resolve) => (release = resolve)), value: acceptedState() });
    const { page } = await openWindow(browser.context, core);
    await page.locator('.app-loading', { hasText: 'Loading...' }).waitFor();
    assert.equal(await page.locator('.workspace-container').count(), 0);
    await core.waitForCall('load_app_state');
    release();
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
    assert.equal(await page.locator('.app-loading').count(), 0);
    assert.equal(await page.locator('.legal-consent-modal').count(), 0);
  });

  it('an older state record beats a passing local one and asks again', T, async () => {
    const { page: seed } = await openWindow(browser.context, core, { label: 'scratch', view: 'pin' });
    await seed.evaluate((record) => localStorage.setItem('vistelo.acceptedLegalConsent', JSON.stringify(record)), acceptedState());
    await seed.close();
    core.reset();
    core.appState = { ...core.appState, ...acceptedState({ accepted_legal_revision: '2026-06-30' }) };
    const { page } = await openWindow(browser.context, core);
    await page.locator('.legal-consent-modal').waitFor();
  });

  it('language and theme follow the stored settings and the system preference', T, async () => {
    const cases = [
      { language_mode: 'zh-Hans', theme_mode: 'light', tabs: ['浏览', '双目录对比', '自由对比'], theme: 'light' },
      { language_mode: 'zh-Hant', theme_mode: 'dark', tabs: ['瀏覽', '雙目錄對比', '自由對比'], theme: 'dark' },
      { language_mode: 'fr', theme_mode: 'sepia', tabs: ['Browse', 'Folder Compare', 'Free Compare'], theme: null },
    ];
    for (const item of cases) {
      core.reset();
      core.appState = { ...core.appState, ...acceptedState(), language_mode: item.language_mode, theme_mode: item.theme_mode };
      const { page, problems } = await openWindow(browser.context, core);
      await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
      await page.waitForFunction((text) => document.querySelector('.workspace-tab')?.textContent === text, item.tabs[0]);
      assert.deepEqual(await tabTexts(page), item.tabs, item.language_mode);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), item.theme);
      assert.deepEqual(problems, []);
      await page.close();
    }

    // "system": the page follows a live change of the colour scheme.
    core.reset();
    core.appState = { ...core.appState, ...acceptedState() };
    const { page } = await openWindow(browser.context, core);
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await background(), 'rgb(251, 251, 253)');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await background(), 'rgb(31, 32, 36)');
    await page.emulateMedia({ colorScheme: 'light' });
  });

  it('a failing load_app_state never leads to a save', T, async () => {
    core.fail('load_app_state', 'state.json is locked');
    const { page: first } = await openWindow(browser.context, core);
    await first.locator('#legal-consent-confirm').check();
    await first.locator('.legal-consent-primary').click();
    await core.waitForCall('take_pending_external_open_paths');
    await first.locator('.workspace-tab', { hasText: 'Free Compare' }).click();
    await first.keyboard.press('Control+2');
    await advance(first, 1000);
    core.emit('external-open:paths-available');
    await core.waitForCall('take_pending_external_open_paths', 2);
    assert.equal(core.callsOf('save_app_state').length, 0);
    await first.close();

    // The agreement given meanwhile lives in local storage and gates the next start.
    const { page } = await openWindow(browser.context, core);
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
    assert.equal(await page.locator('.legal-consent-modal').count(), 0);
    core.emit('external-open:paths-available');
    await core.waitForCall('take_pending_external_open_paths', 4);
    assert.equal(core.callsOf('save_app_state').length, 0);
  });

  it('secondary windows keep the system defaults and never talk settings', T, async () => {
    core.appState = { ...core.appState, ...acceptedState(), language_mode: 'zh-Hans', theme_mode: 'dark' };
    const { page, problems } = await openWindow(browser.context, core, { label: 'pin-7', view: 'pin' });
    await page.locator('.pin-window').waitFor({ state: 'attached' });
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), null);
    // The pin page talks to the core about its pin, never about the settings.
    assert.deepEqual(core.commandLog().filter((cmd) => cmd.endsWith('_app_state')), []);
    assert.deepEqual(problems, []);
  });

  it('screenshots of the main window in both themes and three languages', T, async () => {
    for (const language of ['en', 'zh-Hans', 'zh-Hant']) {
      for (const theme of ['light', 'dark']) {
        core.reset();
        core.appState = { ...core.appState, ...acceptedState(), language_mode: language, theme_mode: theme };
        const { page } = await openWindow(browser.context, core);
        await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
        await page.waitForFunction((attr) => document.documentElement.getAttribute('data-theme') === attr, theme);
        await screenshot(page, `main-${language}-${theme}`);
        await page.close();
      }
    }
    await clean();
    const { page } = await openWindow(browser.context, core);
    await page.locator('.legal-consent-modal').waitFor();
    await screenshot(page, 'consent-en-light');
  });
});
