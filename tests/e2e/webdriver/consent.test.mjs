// The legal consent of a first start, in the real program: what it shows, where each answer
// leads, and that an agreement survives a restart.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, afterEach, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { bridgeCall, find, gone, logged, makeFolders, poll, readJsonIfAny, startApp } from './harness.mjs';

const T = { timeout: 120000 };

describe('legal consent in the real program', () => {
  const running = [];
  const folderSets = [];

  async function start(folders) {
    const app = await startApp(folders);
    running.push(app);
    return app;
  }
  async function freshFolders() {
    const folders = await makeFolders();
    folderSets.push(folders);
    return folders;
  }
  const flow = (body) => logged(() => running, body);
  afterEach(async () => {
    for (const app of running.splice(0)) await app.stop();
  });
  after(async () => {
    for (const folders of folderSets) await folders.remove();
  });

  it('a first start shows the consent dialog and writes nothing yet', T, flow(async () => {
    const folders = await freshFolders();
    const { driver } = await start(folders);

    const dialog = await find(driver, '.legal-consent-modal');
    assert.equal(await dialog.getAttribute('role'), 'dialog');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await (await find(driver, '#legal-consent-title')).getText(), 'Before using Vistelo');
    const checkbox = await find(driver, '#legal-consent-confirm');
    assert.equal(await checkbox.isSelected(), false);
    const agree = await find(driver, '.legal-consent-primary');
    assert.equal(await agree.getAttribute('aria-disabled'), 'true');
    assert.ok(await (await find(driver, '.legal-consent-secondary')).isDisplayed());
    assert.equal(await readJsonIfAny(folders.stateFile), undefined, 'state.json written before an answer');
  }));

  it('the agreement link opens through the desktop opener and the dialog stays', T, flow(async () => {
    const folders = await freshFolders();
    const { driver } = await start(folders);
    await find(driver, '.legal-consent-link');
    const links = await driver.findElements(By.css('.legal-consent-link'));
    assert.equal(links.length, 2);
    await links[0].click();
    // The fake opener first on PATH records what the real program handed to `xdg-open`.
    const opened = await poll(
      async () => {
        const lines = (await readFile(folders.openedUrls, 'utf8').catch(() => '')).split('\n').filter(Boolean);
        return lines.length > 0 ? lines : undefined;
      },
      { what: 'a link handed to the opener' },
    );
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^https:\/\/[^/]+\/legal\//);
    assert.ok(await (await find(driver, '.legal-consent-modal')).isDisplayed());
  }));

  it('declining closes the window and the program exits with status 0', T, flow(async () => {
    const folders = await freshFolders();
    const app = await start(folders);
    const decline = await find(app.driver, '.legal-consent-secondary');
    // The driver may lose the window before the click's answer reaches it.
    await decline.click().catch(() => undefined);
    const code = await app.waitForExit().catch(async (error) => {
      // Name the answer the page got, which is where a refused close shows.
      const answer = await bridgeCall(app.driver, 'shell:window|close', { label: 'main' }).catch((e) => e.message);
      error.message += `; the page's close request is answered ${JSON.stringify(answer)}`;
      throw error;
    });
    assert.equal(code, 0);
    assert.equal(await readJsonIfAny(folders.stateFile), undefined, 'a decline was recorded as an agreement');
  }));

  it('agreeing writes the revision to state.json and a restart does not ask again', T, flow(async () => {
    const folders = await freshFolders();
    let app = await start(folders);
    await (await find(app.driver, '#legal-consent-confirm')).click();
    await (await find(app.driver, '.legal-consent-primary')).click();
    await gone(app.driver, '.legal-consent-backdrop');
    const state = await poll(
      async () => {
        const saved = await readJsonIfAny(folders.stateFile);
        return saved?.accepted_legal_revision ? saved : undefined;
      },
      { what: 'the agreement in state.json' },
    );
    assert.equal(state.accepted_legal_revision, '2026-07-01');
    assert.equal(state.accepted_locale, 'en-US');

    await app.stop();
    app = await start(folders);
    // The page asks only once the settings arrived; the main view stands without the dialog.
    await find(app.driver, '.workspace-container');
    assert.equal((await app.driver.findElements(By.css('.legal-consent-modal'))).length, 0,
      'the consent dialog was shown again');
    assert.equal((await readJsonIfAny(folders.stateFile)).accepted_legal_revision, '2026-07-01');
    // The page's own copy lives in WebKit's local storage under the program's data folder.
    const local = await app.driver.executeScript('return localStorage.getItem("vistelo.acceptedLegalConsent")');
    assert.equal(JSON.parse(local).revision ?? JSON.parse(local).accepted_legal_revision, '2026-07-01', local);
  }));
});
