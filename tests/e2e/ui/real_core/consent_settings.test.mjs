import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { after, afterEach, beforeEach, describe, it } from 'node:test';
import { launchContext, openWindow } from '../harness.mjs';
import { freePort, makeFolders, readState, recordBridge, startRealCore, stateFileNames } from './bridge.mjs';

// Shared, busy machines: generous limits, and every wait below is bounded.
const T = { timeout: 90000 };
const WAIT = { timeout: 20000 };

const acceptedRecord = (state) => state.accepted_legal_revision !== '';
const isSave = (match) => (entry) => entry.cmd === 'save_app_state' && entry.ok && match(entry.args.state);

async function activeTab(page) {
  return page.locator('.workspace-tab.active').textContent(WAIT);
}

async function accept(page) {
  await page.locator('.legal-consent-modal').waitFor(WAIT);
  await page.locator('#legal-consent-confirm').check(WAIT);
  const now = await page.evaluate(() => new Date().toISOString());
  await page.locator('.legal-consent-primary').click(WAIT);
  await page.locator('.legal-consent-backdrop').waitFor({ state: 'detached', ...WAIT });
  return now;
}

// The main window is shown: settings arrived and no consent dialog stands in front of it.
async function mainWithoutConsent(page) {
  await page.locator('.workspace-container').first().waitFor({ state: 'attached', ...WAIT });
  assert.equal(await page.locator('.legal-consent-modal').count(), 0, 'the consent dialog was shown again');
}

describe('main window against the real core', () => {
  let browser;
  const running = [];
  const folderSets = [];

  async function start(folders, options) {
    const core = await startRealCore(folders, options);
    running.push(core);
    return core;
  }

  async function freshFolders() {
    const folders = await makeFolders();
    folderSets.push(folders);
    return folders;
  }

  // One persistent context per flow: a later flow may be given a port, and so an origin with
  // local storage, that an earlier one used.
  beforeEach(async () => {
    browser = await launchContext();
  });
  afterEach(async () => {
    await browser?.close();
    browser = null;
    for (const core of running.splice(0)) await core.stop();
  });
  // A failure carries what the program said, which is where a core-side fault shows.
  const logged = (flow) => async () => {
    try {
      await flow();
    } catch (error) {
      const logs = running.map((core) => core.log()).join('\n');
      if (error instanceof Error) error.message += `\n--- program log\n${logs}`;
      throw error;
    }
  };
  after(async () => {
    for (const folders of folderSets) await folders.remove();
  });

  it('consent and settings reach state.json and are read back after a restart', T, logged(async () => {
    const folders = await freshFolders();
    // A fixed port keeps the page's origin, and so its local storage, across the restart.
    const port = await freePort();
    let core = await start(folders, { port });
    let bridge;
    const { page, problems } = await openWindow(browser.context, { pageUrl: () => core.url }, { prepare: (created) => (bridge = recordBridge(created)) });

    // First start: consent asked, and nothing is written before it is given.
    await page.locator('.legal-consent-modal').waitFor(WAIT);
    assert.equal(await page.locator('#legal-consent-title').textContent(), 'Before using Vistelo');
    assert.deepEqual(await stateFileNames(folders), []);

    const now = await accept(page);
    await bridge.waitFor(isSave(acceptedRecord), { core, what: 'save with the agreement' });
    let state = await readState(folders);
    assert.equal(Object.keys(state).length, 28);
    assert.deepEqual(
      {
        revision: state.accepted_legal_revision,
        at: state.accepted_at,
        locale: state.accepted_locale,
        version: state.version_code,
        acceptedVersion: state.accepted_app_version_code,
      },
      { revision: '2026-07-01', at: now, locale: 'en-US', version: 1003005, acceptedVersion: 1003005 },
    );
    assert.match(state.user_agreement_url, /^https:\/\/[^/]+\/legal\/user-agreement\?locale=en-US$/);
    assert.match(state.privacy_policy_url, /^https:\/\/[^/]+\/legal\/privacy-policy\?locale=en-US$/);

    // A settings change from the page lands in the same file, the agreement kept beside it.
    await page.locator('.workspace-tab', { hasText: 'Free Compare' }).click(WAIT);
    await bridge.waitFor(isSave((saved) => saved.last_tab === 'multi'), { core, what: 'save of the tab' });
    state = await readState(folders);
    assert.equal(state.last_tab, 'multi');
    assert.equal(state.accepted_legal_revision, '2026-07-01');
    assert.deepEqual(await stateFileNames(folders), ['state.json'], 'a temp file was left behind');
    const written = await readFile(folders.stateFile, 'utf8');

    // Restart on the same folders: the core reads the file back and the page follows it.
    await core.stop();
    core = await start(folders, { port });
    bridge.clear();
    await page.goto(core.url);
    const loaded = await bridge.waitFor((entry) => entry.cmd === 'load_app_state', { core, what: 'load_app_state' });
    assert.equal(loaded.ok, true, loaded.error);
    assert.deepEqual(loaded.value, JSON.parse(written));
    await mainWithoutConsent(page);
    assert.equal(await activeTab(page), 'Free Compare');

    // Without the page's own copy of the agreement, the record in state.json alone suffices.
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await mainWithoutConsent(page);
    assert.equal(await activeTab(page), 'Free Compare');
    assert.deepEqual(problems, []);
  }));

  it('an undecodable state.json asks again and is kept as state.json.bad when replaced', T, logged(async () => {
    const folders = await freshFolders();
    const damaged = '{"last_tab": "multi", "accepted_legal_revision": "2026-07-01",';
    await mkdir(folders.appData, { recursive: true });
    await writeFile(folders.stateFile, damaged);
    const core = await start(folders);
    let bridge;
    const { page, problems } = await openWindow(browser.context, { pageUrl: () => core.url }, { prepare: (created) => (bridge = recordBridge(created)) });

    await page.locator('.legal-consent-modal').waitFor(WAIT);
    // Reading falls back to the defaults and leaves the file alone.
    assert.equal(await readFile(folders.stateFile, 'utf8'), damaged);

    await accept(page);
    await bridge.waitFor(isSave(acceptedRecord), { core, what: 'save with the agreement' });
    assert.equal(await readFile(`${folders.stateFile}.bad`, 'utf8'), damaged);
    const state = await readState(folders);
    assert.equal(state.accepted_legal_revision, '2026-07-01');
    assert.notEqual(state.last_tab, 'multi', 'a setting of the undecodable file was used');
    assert.deepEqual(await stateFileNames(folders), ['state.json', 'state.json.bad']);
    assert.match(core.log(), /state\.json could not be decoded and was kept as state\.json\.bad/);
    assert.deepEqual(problems, []);
  }));
});
