// The full-screen viewer in the real program: Browse opens it over the monitor as a real
// full-screen window, it plays, and Escape closes it back to Browse on the image it showed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, buildDir, find, gone, mainWindowId, poll, repoRoot, visibleWindows, x11 } from './harness.mjs';

const T = { timeout: 120000 };
const run = promisify(execFile);

async function geometry(id) {
  const hex = `0x${Number(id).toString(16).padStart(8, '0')}`;
  const line = (await x11('wmctrl', '-lG')).split('\n').find((l) => l.toLowerCase().startsWith(hex));
  if (!line) return undefined;
  const [, , x, y, width, height] = line.trim().split(/\s+/).map(Number);
  return { x, y, width, height };
}

describe('the full-screen viewer in the real program', () => {
  const suite = appPerSuite(async () => {
    await mainWindowId();
  });

  it('opens from Browse full screen over the monitor, plays, and Escape closes it back to Browse', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'shots');
    await mkdir(folder, { recursive: true });
    const colours = [[220, 30, 30], [30, 180, 30], [30, 60, 220]];
    await Promise.all(colours.map((c, i) => writeFile(join(folder, `${i + 1}.png`), pngBytes(64, 48, () => c))));

    await (await find(driver, '#legal-consent-confirm')).click();
    await (await find(driver, '.legal-consent-primary')).click();
    await gone(driver, '.legal-consent-backdrop');
    // The shell's drop of the folder on Browse's stage, as the window delivers one.
    await driver.executeScript(
      'window.__visteloDispatch("shell:drag-drop", { paths: [arguments[0]], position: { x: 900, y: 500 } })',
      folder,
    );
    await poll(async () => (await (await find(driver, '.page-indicator')).getText()) === '1/3', { what: 'Browse on 1/3' });

    // Auto playback, then the viewer: it takes the run with it and plays to the last image.
    await (await find(driver, '.playback-wrapper button')).click();
    const auto = await poll(async () => {
      for (const b of await driver.findElements(By.css('.playback-popup .playback-mode'))) {
        if ((await b.getText()).includes('Auto')) return b;
      }
      return undefined;
    }, { what: 'the auto choice' });
    await auto.click();
    await (await find(driver, 'button[aria-label="Enter fullscreen viewer"]')).click();

    const viewer = await poll(async () => (await visibleWindows('^Vistelo Fullscreen$'))[0], { what: 'the viewer window' });
    const [width, height] = (await x11('xdotool', 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
    await poll(async () => (await x11('xprop', '-id', viewer, '_NET_WM_STATE')).includes('_NET_WM_STATE_FULLSCREEN'),
      { what: 'the full-screen state' });
    await poll(async () => {
      const g = await geometry(viewer);
      return g && g.x === 0 && g.y === 0 && g.width === width && g.height === height;
    }, { what: `the viewer covering the ${width}x${height} monitor` });
    // A picture of the real window, kept with the other test artefacts.
    const artifacts = process.env.VISTELO_TEST_ARTIFACTS ?? join(buildDir, 'test-artifacts');
    await mkdir(artifacts, { recursive: true });
    await run('/usr/bin/python3', [join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(artifacts, 'fullscreen-viewer.png')],
      { timeout: 20000 });

    // The run ends on the last image in manual mode, and Browse follows; then Escape.
    const browseIndex = async () => (await (await find(driver, '.page-indicator')).getText());
    const manual = async () => (await driver.findElements(By.css('button[aria-label^="Manual playback"]'))).length === 1;
    await poll(async () => (await browseIndex()) === '3/3' && (await manual()), { timeout: 30000, what: 'the run ended on 3/3' });
    await x11('xdotool', 'windowactivate', '--sync', viewer).catch(() => {});
    await x11('xdotool', 'key', 'Escape');
    await poll(async () => (await visibleWindows('^Vistelo Fullscreen$')).length === 0, { what: 'the viewer closed' });
    assert.equal((await visibleWindows('^Vistelo$')).length, 1, 'the main window stays');
    assert.equal(await browseIndex(), '3/3');
  }));
});
