// Browse in the real program: the toolbar's Open folder reaches GTK's chooser, the folder's
// thumbnails come from the core, and a quarter turn is saved into the file.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { halves, pngBytes, pngSize } from '../common/png.mjs';
import { appPerSuite, find, mainWindowId, poll, repoRoot, visibleWindows, x11 } from './harness.mjs';

const T = { timeout: 120000 };

async function accept(driver) {
  await (await find(driver, '#legal-consent-confirm')).click();
  await (await find(driver, '.legal-consent-primary')).click();
  await poll(async () => (await driver.findElements(By.css('.legal-consent-backdrop'))).length === 0, {
    what: 'the consent dialog gone',
  });
}

describe('Browse in the real program', () => {
  const suite = appPerSuite(async () => {
    await mainWindowId();
  });

  it('opens a folder through the chooser, shows its thumbnails and saves a quarter turn', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'pictures');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'a.png'), pngBytes(80, 40, halves(80)));
    await writeFile(join(folder, 'b.png'), pngBytes(30, 30, () => [30, 160, 60]));
    await accept(driver);

    await (await find(driver, '.browse-toolbar button[aria-label="Open folder"]')).click();
    const chooser = await poll(async () => (await visibleWindows('^Open$'))[0], { what: 'the folder chooser' });
    await x11('xdotool', 'windowactivate', '--sync', chooser);
    // The chooser starts on Recent, where a typed folder is not taken: Alt+Home enters the home
    // folder first, then the typed location is entered and chosen by Return.
    await x11('xdotool', 'key', '--clearmodifiers', 'alt+Home', 'ctrl+l');
    await x11('xdotool', 'type', '--delay', '20', `${folder}/`);
    await x11('xdotool', 'key', '--clearmodifiers', 'Return');
    await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === 2, {
      what: 'the folder opened in Browse',
    });
    assert.deepEqual(await visibleWindows('^Open$'), [], 'the chooser closed');

    await poll(async () => (await driver.findElements(By.css('.row-thumb img'))).length === 2, { what: 'both thumbnails' });
    const rotate = await find(driver, 'button[aria-label="Rotate 90° clockwise"]');
    await poll(async () => rotate.isEnabled(), { what: 'the image shown' });
    await rotate.click();
    await (await find(driver, 'button[aria-label="Save rotation/flip to image file"]')).click();
    await poll(async () => {
      const toasts = await driver.findElements(By.css('.navigation-toast'));
      for (const toast of toasts) if ((await toast.getText()) === 'Image saved') return true;
      return false;
    }, { what: 'the saved toast' });
    assert.deepEqual(await pngSize(join(folder, 'a.png')), { width: 40, height: 80 });

    // The whole X screen, as the user sees the window.
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'browse-real-program.png'));
  }));
});
