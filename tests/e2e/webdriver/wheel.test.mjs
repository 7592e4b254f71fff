// The wheel in the real program, turned sideways (buttons 6 and 7: a tilted wheel, Shift with
// the wheel, a touchpad's sideways swipe): it neither steps nor zooms anywhere, while a turn
// down or up after it still does. X delivers the turns in order, so once the vertical turn's
// effect shows, the sideways turns before it have been handled.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, centreOf, chooseTab, consentGiven, dropOn, find, mainWindowId, poll, visibleWindows, x11 } from './harness.mjs';
import { screen } from './screen.mjs';

const T = { timeout: 120000 };
const COLOURS = [[220, 30, 30], [30, 180, 30], [30, 60, 220]];
const SIDEWAYS = ['click', '6', 'click', '7', 'click', '6', 'click', '7'];

const text = async (driver, css) => (await find(driver, css)).getText();

// The screen's colour at one point, as the X server has it.
const pixel = async (x, y) => (await screen()).at(x, y);
const near = (got, want) => got !== null && got.every((v, i) => Math.abs(v - want[i]) <= 12);

describe('a sideways wheel in the real program', () => {
  const suite = appPerSuite(consentGiven);
  let folder;
  const pictures = async () => {
    if (folder) return folder;
    folder = join(suite.folders.root, 'wheel');
    await mkdir(folder, { recursive: true });
    await Promise.all(COLOURS.map((c, i) => writeFile(join(folder, `${i + 1}.png`), pngBytes(64, 48, () => c))));
    return folder;
  };

  it('steps nowhere in Browse, where a turn down goes to the next picture', T, suite.logged(async () => {
    const { driver } = suite.app;
    const window = await mainWindowId();
    await chooseTab(driver, 'Browse');
    await dropOn(driver, '.browse-stage', [await pictures()]);
    await poll(async () => (await text(driver, '.page-indicator')) === '1/3', { what: 'Browse on 1/3' });
    await (await find(driver, 'button[aria-label="Next image, or press Right Arrow"]')).click();
    await poll(async () => (await text(driver, '.page-indicator')) === '2/3', { what: 'Browse on 2/3' });
    await x11('xdotool', 'mousemove', '--window', window, ...(await centreOf(driver, '.browse-canvas')), ...SIDEWAYS, 'click', '5');
    // Each sideways turn once went back: 1/3, and the turn down then 2/3.
    await poll(async () => (await text(driver, '.page-indicator')) === '3/3', { what: 'Browse on 3/3 after the turn down' });
  }));

  it('steps nowhere in Folder Compare, where a turn down goes to the next pair', T, suite.logged(async () => {
    const { driver } = suite.app;
    const window = await mainWindowId();
    await chooseTab(driver, 'Folder Compare');
    await dropOn(driver, '.pane[data-side="A"]', [await pictures()]);
    await dropOn(driver, '.pane[data-side="B"]', [await pictures()]);
    await poll(async () => (await text(driver, '.page-pair')) === 'A 1/3 / B 1/3', { what: 'both folders listed' });
    await (await find(driver, 'button[aria-label="Next image pair, or press Right Arrow / Space"]')).click();
    await poll(async () => (await text(driver, '.page-pair')) === 'A 2/3 / B 2/3', { what: 'the second pair' });
    await x11('xdotool', 'mousemove', '--window', window, ...(await centreOf(driver, '.pane[data-side="A"]')), ...SIDEWAYS, 'click', '5');
    await poll(async () => (await text(driver, '.page-pair')) === 'A 3/3 / B 3/3', { what: 'the third pair after the turn down' });
  }));

  it('zooms nothing in the full-screen viewer, where a turn down zooms out', T, suite.logged(async () => {
    const { driver } = suite.app;
    const alone = join(suite.folders.root, 'wheel-one');
    await mkdir(alone, { recursive: true });
    const shown = [200, 120, 30];
    await writeFile(join(alone, 'one.png'), pngBytes(64, 48, () => shown));
    await chooseTab(driver, 'Browse');
    await dropOn(driver, '.browse-stage', [alone]);
    await poll(async () => (await text(driver, '.page-indicator')) === '1/1', { what: 'Browse on the one picture' });
    await (await find(driver, 'button[aria-label="Enter fullscreen viewer"]')).click();
    const viewer = await poll(async () => (await visibleWindows('^Vistelo Fullscreen$'))[0], { what: 'the viewer window' });
    await x11('xdotool', 'windowactivate', '--sync', viewer).catch(() => {});
    // 64 x 48 fitted into 1600 x 1000 fills the height; each zoom out leaves 15 % less of it.
    try {
      await poll(async () => near(await pixel(400, 30), shown), { what: 'the picture fitted, edge to edge in height' });
      await x11('xdotool', 'mousemove', '400', '500', ...SIDEWAYS, 'click', '5');
      await poll(async () => !near(await pixel(400, 30), shown), { what: 'the picture zoomed out by the turn down' });
      // One zoom out keeps it from y 65 down; three or more would leave 120 empty.
      assert.ok(near(await pixel(400, 120), shown), `zoomed out more than once: ${await pixel(400, 120)}`);
    } finally {
      await x11('xdotool', 'key', 'Escape');
      await poll(async () => (await visibleWindows('^Vistelo Fullscreen$')).length === 0, { what: 'the viewer closed' });
    }
  }));

  it('zooms nothing in Free Compare, where a turn up zooms in', T, suite.logged(async () => {
    const { driver } = suite.app;
    const window = await mainWindowId();
    await chooseTab(driver, 'Free Compare');
    await dropOn(driver, '.free-compare-canvas', [join(await pictures(), '1.png')]);
    const badge = () => text(driver, '.board-tile .board-scale-badge');
    const fitted = await poll(async () => {
      const shown = (await driver.findElements(By.css('.board-tile canvas'))).length === 1 && (await badge());
      return shown && shown !== '100%' && shown;
    }, { what: 'the picture tiled and fitted' });
    await x11('xdotool', 'mousemove', '--window', window, ...(await centreOf(driver, '.board-tile canvas')), ...SIDEWAYS, 'click', '4');
    const zoomed = await poll(async () => ((await badge()) !== fitted) && (await badge()), { what: 'the tile zoomed by the turn up' });
    // The turn up zooms in once; each sideways turn once zoomed out.
    assert.ok(parseInt(zoomed, 10) > parseInt(fitted, 10), `${fitted} became ${zoomed}`);
  }));
});
