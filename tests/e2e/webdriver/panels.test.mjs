// The gear's panel and the dialogs it leads to, in the real program: what the real core answers
// (or declines) is what the page shows.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { find, gone, logged, makeFolders, poll, readJsonIfAny, startApp } from './harness.mjs';
import { ACCEPTED_TERMS } from '../common/program.mjs';

const T = { timeout: 120000 };

const ACCEPTED = ACCEPTED_TERMS;

const text = async (driver, css) => (await find(driver, css)).getText();

describe('settings panel and dialogs in the real program', () => {
  it('the gear opens the panel; choices, auto pin, agent and about work', T, async () => {
    const folders = await makeFolders();
    await mkdir(folders.appData, { recursive: true });
    await writeFile(folders.stateFile, JSON.stringify({ language_mode: 'en', pin_max_edge: 480, ...ACCEPTED }, null, 2));
    const app = await startApp(folders);
    try {
      await logged(() => [app], async () => {
        const { driver } = app;
        await find(driver, '.workspace-container');
        await (await find(driver, '.settings-button')).click();
        await find(driver, '.settings-panel');
        assert.equal(await text(driver, '.settings-version'), '1.3.5 (a0fb18f9)');

        await (await find(driver, '.settings-dropdown-trigger[aria-label="Window size"]')).click();
        const options = await driver.findElements(By.css('.settings-dropdown-option'));
        await options[2].click();
        await poll(async () => (await readJsonIfAny(folders.stateFile))?.pin_max_edge === 640, { what: 'pin size in state.json' });

        // The core's answer to the switch, accepted or declined, is what the panel shows.
        await (await find(driver, '.settings-switch[aria-label="Auto pin"]')).click();
        await poll(async () => {
          const errors = await driver.findElements(By.css('.settings-panel .settings-error'));
          const checked = await (await find(driver, '.settings-switch[aria-label="Auto pin"]')).getAttribute('aria-checked');
          return errors.length > 0 || checked === 'true';
        }, { what: 'an answer to the auto-pin switch' });

        await (await find(driver, '.settings-agent-row')).click();
        await find(driver, '.agent-modal');
        await gone(driver, '.settings-panel');
        await poll(async () => {
          const errors = await driver.findElements(By.css('.agent-modal .settings-error'));
          const pre = await driver.findElements(By.css('.agent-diagnostics pre'));
          const diagnostics = pre.length > 0 ? await pre[0].getAttribute('textContent') : 'null';
          return errors.length > 0 || diagnostics !== 'null';
        }, { what: 'the agent status or its error' });
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await gone(driver, '.agent-modal');

        await (await find(driver, '.settings-button')).click();
        await (await find(driver, '.settings-about-row')).click();
        await find(driver, '.about-modal');
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        assert.equal((await driver.findElements(By.css('.about-modal'))).length, 1, 'Escape closed the about dialog');
        await (await find(driver, '.about-modal-close')).click();
        await gone(driver, '.about-modal');

        await (await find(driver, '.settings-button')).click();
        await (await find(driver, '.settings-dropdown-trigger[aria-label="Language"]')).click();
        const languages = await driver.findElements(By.css('.settings-dropdown-option'));
        await languages[2].click();
        await poll(async () => (await text(driver, '.workspace-tab')) === '浏览', { what: 'the tabs in Simplified Chinese' });
        await poll(async () => (await readJsonIfAny(folders.stateFile))?.language_mode === 'zh-Hans', { what: 'language in state.json' });
      })();
    } finally {
      await app.stop();
      await folders.remove();
    }
  });
});
