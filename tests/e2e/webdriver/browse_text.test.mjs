// Browse's text and toolbar in the real program: the filter field empties when a file or folder
// opens by a drop, the Open image file dialog, the history, a later launch or `vistelo-cli show`,
// a vertical wheel scrolls a toolbar that overflows sideways, and each list row's name shows
// whole, its tall and deep glyphs read back from the X server in both themes and at a display
// scale of 2.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { ACCEPTED_TERMS, folderEnv } from '../common/program.mjs';
import {
  appPerSuite, buildDir, centreOf, chooseTab, consentGiven, dropOn, find, logged, mainWindowId, makeFolders,
  poll, repoRoot, startApp, visibleWindows, WAIT_MS, x11,
} from './harness.mjs';
import { screen } from './screen.mjs';

const T = { timeout: 240000 };
const run = promisify(execFile);
const artefacts = process.env.VISTELO_TEST_ARTIFACTS ?? join(buildDir, 'test-artifacts');

async function writePictures(folder, names) {
  await mkdir(folder, { recursive: true });
  for (const name of names) await writeFile(join(folder, name), pngBytes(40, 30, () => [60, 120, 200]));
}

const rows = async (driver) => (await driver.findElements(By.css('.browse-image-row'))).length;

describe('Browse\'s filter field and toolbars in the real program', () => {
  const suite = appPerSuite(consentGiven);

  it('empties the filter field whichever way a file or folder opens', T, suite.logged(async () => {
    const { driver } = suite.app;
    // Each folder holds 9001.png and names that one letter picks out, never one name alone: the
    // count listed tells which folder is open and which filter it applies.
    const folder = join(suite.folders.root, 'filter');
    const launched = join(suite.folders.root, 'launched');
    const shown = join(suite.folders.root, 'shown');
    await writePictures(folder, ['9001.png', 'a1.png', 'a2.png']);
    await writePictures(launched, ['9001.png', 'k1.png', 'k2.png', 'm.png']);
    await writePictures(shown, ['9001.png', 'k1.png', 'm1.png', 'm2.png', 'm3.png']);
    const file = join(folder, 'a1.png');
    const window = await mainWindowId();
    const field = () => find(driver, '.toolbar-search input');
    // A file opens with the list folded away: the position tells how many the list holds.
    const position = async () => (await find(driver, '.page-indicator')).getText();
    // Real keys into the field, replacing what it holds.
    const typeFilter = async (text) => {
      await x11('xdotool', 'windowactivate', '--sync', window);
      await x11('xdotool', 'mousemove', '--window', window, ...(await centreOf(driver, '.toolbar-search input')), 'click', '1');
      await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+a');
      await x11('xdotool', 'type', '--delay', '20', text);
    };
    // A later launch and the command line reach the driven program through its single instance,
    // with its own folders; each ends once the program has handled it.
    const env = folderEnv(suite.folders);
    const later = (program, ...args) => run(join(buildDir, program), args, { env, timeout: WAIT_MS });
    // [way, what it opens, how many that folder lists, a letter and how many names hold it]
    const ways = [
      ['drop', () => dropOn(driver, '.browse-stage', [file]), 3, 'a', 2],
      ['Open image file', async () => {
        await (await find(driver, '.browse-toolbar button[aria-label="Open image file"]')).click();
        const chooser = await poll(async () => (await visibleWindows('^Open')).at(0), { what: 'the file chooser' });
        await x11('xdotool', 'windowactivate', '--sync', chooser);
        // Out of Recent first, where a typed location is not taken; the location is taken by the
        // chooser's Open button at its bottom right corner.
        await x11('xdotool', 'key', '--clearmodifiers', 'alt+Home', 'ctrl+l');
        await x11('xdotool', 'type', '--delay', '20', file);
        const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', chooser]);
        const [width, height] = ['WIDTH', 'HEIGHT'].map((key) => Number(new RegExp(`${key}=(\\d+)`).exec(stdout)[1]));
        await poll(async () => {
          if ((await visibleWindows('^Open')).length === 0) return true;
          await x11('xdotool', 'mousemove', '--window', chooser, String(width - 45), String(height - 27), 'click', '1').catch(() => undefined);
          return poll(async () => (await visibleWindows('^Open')).length === 0, { timeout: 3000, what: 'the chooser closed' }).catch(() => false);
        }, { what: 'the file chosen in the chooser' });
      }, 3, 'a', 2],
      ['history', async () => {
        await (await find(driver, '.browse-toolbar .history-button')).click();
        await (await find(driver, '.history-popup .history-item')).click();
      }, 3, 'a', 2],
      ['a later launch', () => later('vistelo', join(launched, 'k2.png')), 4, 'k', 2],
      ['vistelo-cli show', () => later('vistelo-cli', 'show', '--folder', shown), 5, 'm', 3],
    ];
    await dropOn(driver, '.browse-stage', [folder]);
    await poll(async () => (await rows(driver)) === 3, { what: 'the folder in Browse' });
    for (const [way, open, count, letter, matching] of ways) {
      await typeFilter('9001');
      await poll(async () => (await position()) === '1/1', { what: `the filter applied before ${way}` });
      await open();
      await poll(async () => (await (await field()).getAttribute('value')) === '' && (await position()).endsWith(`/${count}`),
        { what: `the field emptied and the whole folder listed after ${way} (the field holds "${await (await field()).getAttribute('value')}", at ${await position()})` });
      await typeFilter(letter);
      await poll(async () => (await (await field()).getAttribute('value')) === letter && (await position()) === `1/${matching}`,
        { what: `"${letter}" alone filtering after ${way} (the field holds "${await (await field()).getAttribute('value')}", at ${await position()})` });
    }
  }));

  it('scrolls each toolbar that overflows sideways by a vertical wheel', T, suite.logged(async () => {
    const { driver } = suite.app;
    const window = await mainWindowId();
    const size = () => driver.executeScript('return [window.innerWidth, window.innerHeight];');
    const before = await size();
    const scrolled = (css) => driver.executeScript('const t = document.querySelector(arguments[0]); return [t.scrollLeft, t.scrollWidth - t.clientWidth];', css);
    await x11('xdotool', 'windowsize', '--sync', window, '800', '600');
    try {
      await poll(async () => (await size()).join('x') === '800x600', { what: 'the page at 800 x 600' });
      for (const [workspace, css] of [['Browse', '.browse-toolbar'], ['Folder Compare', '.compare-browser > .toolbar']]) {
        await chooseTab(driver, workspace);
        const [start, range] = await poll(async () => {
          const at = await scrolled(css);
          return at[1] > 0 ? at : undefined;
        }, { what: `${workspace}'s toolbar overflowing at 800 px` });
        assert.equal(start, 0, `${workspace}'s toolbar starts at its left end`);
        await x11('xdotool', 'mousemove', '--window', window, ...(await centreOf(driver, css)));
        // Button 5 is a turn down, 4 a turn up.
        await x11('xdotool', 'click', '--repeat', '3', '5');
        const down = await poll(async () => {
          const [left] = await scrolled(css);
          return left > 0 ? left : undefined;
        }, { what: `${workspace}'s toolbar scrolled right by the wheel` });
        assert.ok(down <= range);
        await x11('xdotool', 'click', '--repeat', '3', '4');
        await poll(async () => (await scrolled(css))[0] < down, { what: `${workspace}'s toolbar scrolled back left by the wheel` });
      }
    } finally {
      await chooseTab(driver, 'Browse');
      await x11('xdotool', 'windowsize', '--sync', window, String(before[0]), String(before[1]));
    }
  }));
});

// Tall (Å, Ä, Ç with its cedilla), deep (g, y) and CJK names, each a row of the list.
const NAMES = ['Ferien Ålesund 01.png', 'Äpfel und Ölbaum.png', 'Çağrı yaylası gg.png', '東京タワー 夜景.png'];
const differs = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 48);

// Why a row name's ink is cut by its clipping box (the name element's padding box), or null:
// a glyph that goes on past the box leaves its ink on the box's first or last row of device
// pixels, where a whole one leaves the row's own background.
function cutInkFault(shot, box, name) {
  const colours = new Map();
  const edges = [box.top, box.bottom - 1];
  for (const y of edges) {
    for (let x = box.left; x < box.right; x += 1) {
      const key = shot.at(x, y).join(',');
      colours.set(key, (colours.get(key) ?? 0) + 1);
    }
  }
  const background = [...colours.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  let inside = 0;
  for (let y = box.top; y < box.bottom; y += 1) {
    for (let x = box.left; x < box.right; x += 1) if (differs(shot.at(x, y), background)) inside += 1;
  }
  if (inside === 0) return `${name}: no text drawn in its box`;
  for (const y of edges) {
    for (let x = box.left; x < box.right; x += 1) {
      if (differs(shot.at(x, y), background)) {
        return `${name}: ink ${shot.at(x, y)} on the ${y === box.top ? 'top' : 'bottom'} edge of its box ${JSON.stringify(box)} at x ${x}`;
      }
    }
  }
  return null;
}

for (const { theme, scale } of [{ theme: 'light', scale: 1 }, { theme: 'dark', scale: 1 }, { theme: 'dark', scale: 2 }]) {
  describe(`Browse's row names in the ${theme} theme at a display scale of ${scale}`, () => {
    let folders;
    let app;
    before(async () => {
      if (scale !== 1) process.env.GDK_SCALE = String(scale);
      folders = await makeFolders();
      await mkdir(folders.appData, { recursive: true });
      await writeFile(folders.stateFile, JSON.stringify({ ...ACCEPTED_TERMS, language_mode: 'en', theme_mode: theme }));
      app = await startApp(folders);
    });
    after(async () => {
      delete process.env.GDK_SCALE;
      await app?.stop();
      await folders?.remove();
    });

    it('shows every name whole, accents, descenders and CJK', T, logged(() => (app ? [app] : []), async () => {
      const { driver } = app;
      const window = await mainWindowId();
      const folder = join(folders.root, 'names');
      await writePictures(folder, NAMES);
      await find(driver, '.browse-stage');
      await dropOn(driver, '.browse-stage', [folder]);
      await poll(async () => (await rows(driver)) === NAMES.length, { what: 'the names listed' });
      assert.equal(await driver.executeScript('return document.documentElement.dataset.theme;'), theme);
      // The page's origin on the screen: a magenta mark at its top left corner, found there.
      await driver.executeScript(`const mark = document.createElement('div');
        mark.id = 'origin-mark';
        mark.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;background:#f0f;z-index:2147483647';
        document.body.append(mark);`);
      const origin = await poll(async () => {
        const shot = await screen();
        for (let y = 0; y < shot.height; y += 1) {
          for (let x = 0; x < shot.width; x += 1) {
            const [r, g, b] = shot.at(x, y);
            if (r === 255 && g === 0 && b === 255) return [x, y];
          }
        }
        return undefined;
      }, { what: 'the page origin mark on the screen' });
      await driver.executeScript("document.getElementById('origin-mark').remove();");
      // Each name's clipping box in device pixels of the screen, rows whole inside it.
      const boxes = await driver.executeScript(`
        const k = window.devicePixelRatio || 1;
        return [...document.querySelectorAll('.browse-image-row .row-filename')].map((el) => {
          const r = el.getBoundingClientRect();
          return { name: el.textContent, left: Math.ceil(r.left * k), top: Math.ceil(r.top * k), right: Math.floor(r.right * k), bottom: Math.floor(r.bottom * k) };
        });`);
      assert.equal(boxes.length, NAMES.length);
      // Only the names are read: the rest of each row's text is hidden, as the names' boxes
      // reach over the line below.
      await driver.executeScript(`const style = document.createElement('style');
        style.textContent = '.browse-image-row .row-detail-line, .browse-image-row .row-modified, .browse-image-row .row-format { visibility: hidden; }';
        document.head.append(style);`);
      // Move the pointer off the list, so no hover or tooltip covers a row.
      await x11('xdotool', 'mousemove', '--window', window, ...(await centreOf(driver, '.browse-stage')));
      // Read until the rows have settled from the pointer's pass (a hover fades out).
      let faults = [];
      await poll(async () => {
        const shot = await screen();
        faults = boxes
          .map((b) => cutInkFault(shot, { left: b.left + origin[0], top: b.top + origin[1], right: b.right + origin[0], bottom: b.bottom + origin[1] }, b.name))
          .filter(Boolean);
        return faults.length === 0;
      }, { what: 'every name whole' }).catch(() => undefined);
      await mkdir(artefacts, { recursive: true });
      await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(artefacts, `browse-names-${theme}-${scale}x.png`));
      assert.deepEqual(faults, []);
    }));
  });
}
