// A user's own files in the real program: a huge file named like a picture that holds none fails
// at once and leaves the window answering keys; a picture far past the decode limit is listed
// with its true size, gets a thumbnail and is shown.
import assert from 'node:assert/strict';
import { mkdir, truncate, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { pngBytes, writeFlatPng } from '../common/png.mjs';
import { acceptConsent, appPerSuite, dropOn, find, mainWindowId, poll, repoRoot, x11 } from './harness.mjs';

const T = { timeout: 180000 };
const row = (name) => `.browse-image-row[data-path$="/${name}"]`;
const text = async (driver, css) => (await find(driver, css)).getText();

describe("a user's own files in the real program", () => {
  const suite = appPerSuite(async () => {
    await mainWindowId();
  });

  it('fails at once on a file that is no picture and shows one past the decode limit reduced', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'own');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'a.png'), pngBytes(32, 24, () => [40, 90, 200]));
    // 100 GB of nothing, as `truncate -s 100G` leaves it.
    await writeFile(join(folder, 'big.png'), '');
    await truncate(join(folder, 'big.png'), 100 * 2 ** 30);
    await writeFlatPng(join(folder, 'flat16k.png'), 16384, 16384, [30, 140, 200]);
    await acceptConsent(driver);
    await dropOn(driver, '.browse-stage', [folder]);
    await (await find(driver, row('big.png'))).click();
    await poll(async () => (await driver.findElements(By.css('.canvas-load-failed'))).length === 1, {
      what: 'the failure on the stage',
    });
    assert.equal(await text(driver, '.canvas-load-failed'), 'Failed to load big.png.');

    // The window still answers: the next key steps on to the picture past the limit.
    await driver.executeScript("document.querySelector('.browse-canvas').focus();");
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await poll(async () => (await text(driver, '.page-indicator')) === '3/3', { what: 'the step to 3/3' });
    await poll(async () => (await find(driver, 'button[aria-label="Rotate 90° clockwise"]')).isEnabled(), {
      what: 'the picture past the limit shown',
      timeout: 90000,
    });
    assert.deepEqual(await driver.findElements(By.css('.canvas-load-failed')), []);
    await poll(async () => (await text(driver, `${row('flat16k.png')} .row-detail-line`)).includes('16384 × 16384'), {
      what: 'its size in its row',
      timeout: 90000,
    });
    await poll(async () => (await driver.findElements(By.css(`${row('flat16k.png')} .row-thumb img`))).length === 1, {
      what: 'its thumbnail',
      timeout: 90000,
    });
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'past-the-limit.png'));
  }));
});
