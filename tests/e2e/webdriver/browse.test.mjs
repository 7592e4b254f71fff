// Browse in the real program: the toolbar's Open folder reaches GTK's chooser, the folder's
// thumbnails come from the core, a quarter turn is saved into the file, a sub-folder opens from
// the folder-name popover, and a transparent picture zoomed far in shows crisp checkerboard
// cells.
import assert from 'node:assert/strict';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { checkerRuns, coversRow, crispCellsFault } from '../common/checkerboard.mjs';
import { halves, pngBytes, pngSize } from '../common/png.mjs';
import { ACCEPTED_TERMS } from '../common/program.mjs';
import { unreachableControls } from '../common/reach.mjs';
import {
  acceptConsent,
  appPerSuite,
  chooseInChooser,
  find,
  logged,
  mainWindowId,
  makeFolders,
  poll,
  readJsonIfAny,
  repoRoot,
  startApp,
  visibleWindows,
  x11,
} from './harness.mjs';

const T = { timeout: 120000 };

// Opens folder through the toolbar's GTK chooser and waits for its `rows` images in Browse.
async function openByChooser(driver, folder, rows) {
  await (await find(driver, '.browse-toolbar button[aria-label="Open folder"]')).click();
  await chooseInChooser(folder);
  await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === rows, {
    what: 'the folder opened in Browse',
  });
}

// A toast lasts 1.4 s, less than one poll may take on a busy machine: the page keeps the text
// of every toast it shows from now on, for toastSeen to find.
async function watchToasts(driver) {
  await driver.executeScript(`
    window.seenToasts = new Set();
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll('.navigation-toast')) window.seenToasts.add(toast.textContent.trim());
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
}

const toastSeen = (driver, text) => driver.executeScript('return window.seenToasts.has(arguments[0]);', text);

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
    await acceptConsent(driver);

    await openByChooser(driver, folder, 2);
    assert.deepEqual(await visibleWindows('^Open$'), [], 'the chooser closed');

    await poll(async () => (await driver.findElements(By.css('.row-thumb img'))).length === 2, { what: 'both thumbnails' });
    const rotate = await find(driver, 'button[aria-label="Rotate 90° clockwise"]');
    await poll(async () => rotate.isEnabled(), { what: 'the image shown' });
    await rotate.click();
    await watchToasts(driver);
    await (await find(driver, 'button[aria-label="Save rotation/flip to image file"]')).click();
    await poll(() => toastSeen(driver, 'Image saved'), { what: 'the saved toast' });
    assert.deepEqual(await pngSize(join(folder, 'a.png')), { width: 40, height: 80 });

    // The whole X screen, as the user sees the window.
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'browse-real-program.png'));
  }));

  it('opens a sub-folder chosen in the folder-name popover', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'outer');
    // Two sub-folders: the chooser's location entry would complete the path to a lone one.
    await mkdir(join(folder, 'inner'), { recursive: true });
    await mkdir(join(folder, 'other'));
    await writeFile(join(folder, 'a.png'), pngBytes(20, 20, () => [200, 40, 40]));
    await writeFile(join(folder, 'inner', 'b.png'), pngBytes(20, 20, () => [40, 40, 200]));
    await writeFile(join(folder, 'inner', 'c.png'), pngBytes(20, 20, () => [40, 200, 40]));
    await openByChooser(driver, folder, 1);
    await (await find(driver, '.directory-button')).click();
    const row = await poll(async () => {
      for (const candidate of await driver.findElements(By.css('.directory-popover .directory-row'))) {
        if ((await candidate.getText()).trim() === 'inner') return candidate;
      }
      return undefined;
    }, { what: 'the sub-folder row' });
    await row.click();
    await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === 2, { what: 'the sub-folder opened' });
    const text = (css) => driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null;', css);
    assert.equal(await text('.browse-sidebar .directory-name'), 'inner');
    assert.equal(await text('.browse-sidebar .image-list-status'), '2 items');
  }));

  // Far in, the picture is many times the canvas: only the cells in view are drawn.
  it('shows crisp checkerboard cells under a transparent picture zoomed far in', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'clear');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'clear.png'), pngBytes(40, 30, () => [0, 0, 0, 0], { alpha: true }));
    await openByChooser(driver, folder, 1);
    const zoomIn = await find(driver, '.browse-toolbar button[aria-label="Zoom in"]');
    await poll(async () => zoomIn.isEnabled(), { what: 'the zoom button' });
    for (let i = 0; i < 20; i += 1) await zoomIn.click(); // 1.15^20 = 16
    const ratio = await driver.executeScript('return window.devicePixelRatio || 1;');
    const runs = await poll(async () => {
      const flat = await driver.executeScript(`
        const canvas = document.querySelector('.browse-canvas');
        const data = canvas.getContext('2d').getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
        return Array.from(data);`);
      const found = checkerRuns(Array.from({ length: flat.length / 4 }, (_, i) => flat.slice(i * 4, i * 4 + 3)));
      return coversRow(found) ? found : undefined;
    }, { what: 'the canvas row covered by the picture' });
    assert.equal(crispCellsFault(runs, 8 * ratio), null);
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'browse-checkerboard-zoomed.png'));
  }));

  // Real key presses through GTK: the shell takes Ctrl+1, Browse's own "1" stays unfired.
  it('takes Ctrl+1 as the tab key only, while the plain 1 shows the actual size', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'keys');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'k.png'), pngBytes(40, 20, () => [220, 30, 30]));
    await openByChooser(driver, folder, 1);
    await poll(async () => (await find(driver, 'button[aria-label="Rotate 90° clockwise"]')).isEnabled(), { what: 'k.png shown' });
    const zoom = async () => (await find(driver, '.zoom-label')).getText();
    // The fit that follows a load waits for the canvas to have its size: wait for it before the keys.
    await poll(async () => (await zoom()) !== '100%', { what: 'the fit after the load' });
    const window = await mainWindowId();
    await x11('xdotool', 'windowactivate', '--sync', window);
    await watchToasts(driver);
    // Keys are taken in order: once Right has shown its toast, Ctrl+1 before it is done.
    await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+1', 'Right');
    await poll(() => toastSeen(driver, 'Already at the last image'), { what: 'the last-image toast' });
    assert.equal(await (await find(driver, '.workspace-tab.active')).getText(), 'Browse');
    assert.notEqual(await zoom(), '100%', "Ctrl+1 also fired Browse's own 1");
    await x11('xdotool', 'key', '--clearmodifiers', '1');
    await poll(async () => (await zoom()) === '100%', { what: 'the actual size from the plain 1' });
  }));

  // The window's minimum size: the toolbar scrolls sideways, and a real click reaches its end.
  it('at 800 x 600 every toolbar control can be reached and the last ones take a real click', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'narrow');
    await mkdir(folder, { recursive: true });
    for (const name of ['1.png', '2.png', '3.png']) await writeFile(join(folder, name), pngBytes(40, 20, () => [30, 60, 220]));
    await openByChooser(driver, folder, 3);
    const window = await mainWindowId();
    const size = () => driver.executeScript('return [window.innerWidth, window.innerHeight];');
    const before = await size();
    await x11('xdotool', 'windowsize', '--sync', window, '800', '600');
    try {
      await poll(async () => (await size()).join('x') === '800x600', { what: `the page at 800 x 600 (${await size()})` });
      assert.deepEqual(await driver.executeScript(unreachableControls, '.browse-toolbar'), []);
      const next = await find(driver, '.browse-toolbar button[aria-label="Next image, or press Right Arrow"]');
      const at = await driver.executeScript(`
        const r = arguments[0].getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, next);
      assert.ok(at[0] < 800, `the next button at ${at}`);
      await x11('xdotool', 'mousemove', '--window', window, String(at[0]), String(at[1]), 'click', '1');
      await poll(async () => (await (await find(driver, '.page-indicator')).getText()) === '2/3', { what: 'the next image by a click' });
      const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
      await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'browse-toolbar-800x600.png'));
    } finally {
      await x11('xdotool', 'windowsize', '--sync', window, String(before[0]), String(before[1]));
    }
  }));

  // Real presses and keys through the X server: the focus goes where the user pressed.
  it('a real click on the stage takes the keys from the filter, and a step from a clicked row moves the focus', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'focus');
    await mkdir(folder, { recursive: true });
    for (const name of ['a1.png', 'a2.png', 'a3.png', 'b.png']) await writeFile(join(folder, name), pngBytes(40, 20, () => [30, 60, 220]));
    await openByChooser(driver, folder, 4);
    const window = await mainWindowId();
    await x11('xdotool', 'windowactivate', '--sync', window);
    const centre = (css) => driver.executeScript(`
      const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [String(Math.round(r.left + r.width / 2)), String(Math.round(r.top + r.height / 2))];`, css);
    const press = async (css) => x11('xdotool', 'mousemove', '--window', window, ...(await centre(css)), 'click', '1');
    const focused = () => driver.executeScript(`
      const a = document.activeElement;
      return a?.matches('input') ? 'the filter' : a?.closest('.browse-image-row')?.dataset.path ?? a?.className ?? null;`);
    const position = async () => (await find(driver, '.page-indicator')).getText();

    await press('.toolbar-search input');
    await poll(async () => (await focused()) === 'the filter', { what: 'the filter focused' });
    await x11('xdotool', 'type', '--delay', '20', 'a');
    // The filter applies a moment after the typing: the list of three shows it.
    await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === 3 && (await position()) === '1/3',
      { what: 'the filter applied' });
    await press('.browse-canvas');
    await poll(async () => (await focused()) !== 'the filter', { what: `the focus off the filter (${await focused()})` });
    await x11('xdotool', 'key', 'Right');
    await poll(async () => (await position()) === '2/3', { what: `the next image by Right (${await position()})` });
    assert.equal(await (await find(driver, '.toolbar-search input')).getAttribute('value'), 'a');

    await press(`.browse-image-row[data-path="${folder}/a1.png"]`);
    await poll(async () => (await focused()) === `${folder}/a1.png`, { what: 'the clicked row focused' });
    await x11('xdotool', 'key', 'Right');
    await poll(async () => (await focused()) === `${folder}/a2.png`, { what: `the focus on the current row (${await focused()})` });
    assert.equal(await position(), '2/3');
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'browse-focus-row.png'));
  }));
});

// What Browse shows of its list: the count, the rows built in page order, the selected row, and
// the thumbnail of every row that has one; settled once each row in view shows its thumbnail
// and two reads in a row agree (the list may still be scrolling to the selected row).
async function shownList(driver) {
  let last = '';
  return poll(async () => {
    const shown = await driver.executeScript(`
      const list = document.querySelector('.browse-sidebar .image-list');
      const box = list?.getBoundingClientRect();
      const rows = [...document.querySelectorAll('.browse-image-row')]
        .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
      const inView = rows.filter((row) => {
        const r = row.getBoundingClientRect();
        return box && r.bottom > box.top && r.top < box.bottom;
      });
      return {
        status: document.querySelector('.browse-sidebar .image-list-status')?.textContent ?? '',
        rows: rows.map((row) => row.dataset.path),
        active: document.querySelector('.browse-image-row.active')?.dataset.path ?? null,
        thumbs: rows.map((row) => row.querySelector('.row-thumb img')?.getAttribute('src') ?? null),
        waiting: inView.filter((row) => !row.querySelector('.row-thumb img')).length,
      };`);
    const text = JSON.stringify(shown);
    const settled = text === last && shown.rows.length > 0 && shown.waiting === 0;
    last = text;
    return settled ? shown : undefined;
  }, { what: 'the rows in view with their thumbnails' });
}

const cacheFiles = (folders) => readdir(join(folders.visteloCache, 'thumbs')).then((names) => names.sort(), () => []);

// A folder of 24 pictures, p17 remembered, and the settings with the thumbnail cache on or off.
async function startFolder(cached) {
  const folders = await makeFolders();
  const folder = join(folders.root, 'start');
  await mkdir(folder, { recursive: true });
  for (let i = 0; i < 24; i += 1) await writeFile(join(folder, `p${i}.png`), pngBytes(20, 20, () => [i * 10, 90, 200 - i * 5]));
  await mkdir(folders.appData, { recursive: true });
  await writeFile(folders.stateFile, JSON.stringify({ ...ACCEPTED_TERMS, thumbnail_cache_enabled: cached }));
  await writeFile(join(folders.appData, 'folder_positions.json'), JSON.stringify({ single_positions: { [folder]: 'p17.png' } }));
  return { folders, folder };
}

// The list shown at start against the same folder opened through the chooser afterwards: the
// same rows, selection and thumbnails, and the cache files the start made found by the chooser.
async function sameAsTheChooser(driver, folders, folder, cached) {
  const atStart = await shownList(driver);
  assert.equal(atStart.status, '24 items');
  assert.equal(atStart.active, join(folder, 'p17.png'));
  assert.ok(atStart.rows.includes(join(folder, 'p9.png')) && atStart.rows.includes(join(folder, 'p17.png')), atStart.rows.join());
  const filesAtStart = await cacheFiles(folders);
  // Closed first, so that the list read next is the chooser's.
  await (await find(driver, '.directory-clear-button')).click();
  await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === 0, { what: 'the folder closed' });
  await openByChooser(driver, folder, atStart.rows.length);
  assert.deepEqual(await shownList(driver), atStart);
  // Rows past the first screen may still be writing their thumbnails at the first reading:
  // what the start made is what the chooser's rows find.
  const filesAfter = await cacheFiles(folders);
  assert.ok(filesAtStart.every((file) => filesAfter.includes(file)), `${filesAtStart.join()} / ${filesAfter.join()}`);
  assert.equal(filesAtStart.length > 0, cached, filesAtStart.join());
}

// Named on the command line, a folder opens as it does through the chooser: the same rows in
// the same order, its remembered file selected, the same thumbnails, and the thumbnail cache
// holding files only when it is on.
for (const cached of [true, false]) {
  describe(`A folder named at start with the thumbnail cache ${cached ? 'on' : 'off'}`, () => {
    let folders;
    let app;
    let folder;
    before(async () => {
      ({ folders, folder } = await startFolder(cached));
      app = await startApp(folders, { paths: [folder] });
    });
    after(async () => {
      await app?.stop();
      await folders?.remove();
    });

    it('lists the same rows and selects the same file as the folder opened through the chooser', T, logged(() => (app ? [app] : []), async () => {
      await mainWindowId();
      await sameAsTheChooser(app.driver, folders, folder, cached);
    }));
  });
}

// A show request the program starts with opens its folder as the chooser does too, from the
// answers the page's first load carried, and is acknowledged.
for (const cached of [true, false]) {
  describe(`A folder a show request names at start with the thumbnail cache ${cached ? 'on' : 'off'}`, () => {
    let folders;
    let app;
    let folder;
    let ack;
    before(async () => {
      ({ folders, folder } = await startFolder(cached));
      const request = join(folders.root, 'show.json');
      ack = join(folders.root, 'show.ack.json');
      await writeFile(request, JSON.stringify({
        command: 'show', json: true, wait: true, focus: true, output_dir: null, label: 'start', ack_path: ack,
        image: null, folder, select: null, view: 'fit', zoom: null,
      }));
      app = await startApp(folders, { paths: ['--vistelo-automation-request', request] });
    });
    after(async () => {
      await app?.stop();
      await folders?.remove();
    });

    it('carries the listing, then lists the same rows as the chooser and acknowledges the request', T, logged(() => (app ? [app] : []), async () => {
      const { driver } = app;
      await mainWindowId();
      const carried = await driver.executeScript(
        "return JSON.parse(document.getElementById('vistelo-start')?.textContent || 'null')");
      assert.equal(carried?.request, true, JSON.stringify(carried)?.slice(0, 300));
      assert.ok(carried.answers.some((answer) => answer.cmd === 'scan_folder' && answer.args.folder === folder));
      const acknowledged = await poll(() => readJsonIfAny(ack), { what: 'the acknowledgement' });
      assert.equal(acknowledged.ok, true, JSON.stringify(acknowledged));
      await sameAsTheChooser(driver, folders, folder, cached);
    }));
  });
}
