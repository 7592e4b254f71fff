// The picture's own pixels, as the user sees them in the real program and read back from the X
// server: at actual size every image pixel covers whole device pixels of its own value in each
// workspace and full screen, whatever the window's size, the number of tiles or the pan, and at a
// display scale of 2; transparent parts show the checkerboard; the pixel loupe reports the file's
// pixel under the pointer; TIFF files and JPEGs whose profile the web view ignores show on every
// surface as the core decodes them; a file that cannot be loaded leaves no other file's picture
// under its name; a hidden board asks for no picture.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { folderEnv } from '../common/program.mjs';
import {
  appPerSuite, buildDir, chooseTab, consentGiven, dropOn, find, mainWindowId, poll, repoRoot, visibleWindows, x11,
} from './harness.mjs';
import { exactPictureFault, findFrame, framedChecker, framedCheckerPng, screen } from './screen.mjs';

const T = { timeout: 240000 };
const run = promisify(execFile);
// Pictures of the screen, kept with the other test artefacts.
const artefacts = process.env.VISTELO_TEST_ARTIFACTS ?? join(buildDir, 'test-artifacts');
async function screenshot(name) {
  await mkdir(artefacts, { recursive: true });
  await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(artefacts, name));
}
const ICC = '/usr/share/color/icc/ghostscript';

// Two pictures of different parity: in a view of any size one of them is centred on a half pixel
// unless the drawing snaps it.
const PICTURES = [
  { name: 'a-odd.png', width: 201, height: 121 },
  { name: 'b-even.png', width: 200, height: 120 },
];
// Nine files (a drop takes each path once), odd and even in turn, small enough for nine tiles at
// 100 % in a 640x400 window.
const SMALL = Array.from({ length: 9 }, (_, i) => (i % 2 ? { name: `s${i + 1}-even.png`, width: 20, height: 12 } : { name: `s${i + 1}-odd.png`, width: 21, height: 13 }));
const LARGE = [1, 2].map((i) => ({ name: `l${i}-large.png`, width: 1201, height: 801 }));

async function writePictures(folder, pictures = PICTURES) {
  await mkdir(folder, { recursive: true });
  await Promise.all(pictures.map((p) => writeFile(join(folder, p.name), framedCheckerPng(p.width, p.height))));
}

// A clear picture with one opaque blue pixel at (30, 20): the checkerboard must show around it.
const writeClear = (folder) =>
  writeFile(join(folder, 'c-clear.png'), pngBytes(64, 48, (x, y) => (x === 30 && y === 20 ? [0, 0, 255, 255] : [0, 0, 0, 0]), { alpha: true }));

const text = async (driver, css) => (await find(driver, css)).getText();

async function click(driver, css) {
  const button = await find(driver, css);
  await poll(async () => button.isEnabled(), { what: `${css} enabled` });
  await button.click();
}

async function openInBrowse(driver, folder, count) {
  await chooseTab(driver, 'Browse');
  await dropOn(driver, '.browse-stage', [folder]);
  await poll(async () => (await text(driver, '.page-indicator')) === `1/${count}`, { what: `Browse on 1/${count}` });
}

// Waits until the screen (or its `area`) shows the framed checkerboard exactly, doing `before`
// (a key the view may not have taken yet) before each look; the last fault names what is wrong.
async function expectExact(what, size, scale = 1, area = undefined, before = async () => {}) {
  let fault = 'not read yet';
  try {
    await poll(async () => {
      await before();
      fault = exactPictureFault(await screen(), size.width, size.height, scale, area);
      return fault === null;
    }, { what });
  } catch {
    await screenshot(`pixels-failed-${what.replace(/[^a-z0-9]+/gi, '-')}.png`);
    assert.fail(`${what}: the picture is not shown exactly: ${fault}`);
  }
}

// Rests the pointer on the screen point (x, y) and answers the loupe's readout once it shows there.
async function loupeAt(driver, x, y) {
  await x11('xdotool', 'mousemove', String(x - 1), String(y));
  await x11('xdotool', 'mousemove', String(x), String(y));
  const readout = await poll(async () => {
    const found = await driver.findElements(By.css('.pixel-loupe'));
    return found.length > 0 ? found[0].getText() : undefined;
  }, { what: 'the loupe' });
  const coords = /(\d+),(\d+)/.exec(readout);
  const rgb = /RGB：(\d+),(\d+),(\d+)/.exec(readout);
  assert.ok(coords && rgb, `loupe text: ${readout}`);
  return { x: Number(coords[1]), y: Number(coords[2]), rgb: rgb.slice(1, 4).map(Number), readout };
}

// The loupe over several points of the picture (within `area`) reports each one's pixel of the file.
async function expectLoupeTrue(driver, size, where, area = undefined) {
  const box = findFrame(await screen(), area);
  assert.ok(box, `${where}: the picture on the screen`);
  const pixel = framedChecker(size.width, size.height);
  for (const [fx, fy] of [[0.5, 0.5], [0.31, 0.62], [0.77, 0.4]]) {
    const at = await loupeAt(driver, Math.round(box.x + box.width * fx), Math.round(box.y + box.height * fy));
    assert.deepEqual(at.rgb, pixel(at.x, at.y), `${where}, loupe at ${fx},${fy}: ${at.readout}`);
  }
}

// The screen rectangle (device pixels) of a page element of the main window.
async function onScreen(driver, css) {
  const [x, y] = await windowOrigin(await mainWindowId());
  const r = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect(); const k = window.devicePixelRatio || 1;
     return { x: r.left * k, y: r.top * k, width: r.width * k, height: r.height * k };`,
    css,
  );
  return { x: Math.round(x + r.x), y: Math.round(y + r.y), width: Math.round(r.width), height: Math.round(r.height) };
}

// The screen rectangles (device pixels) of every element `css` of the page the driver is on, in
// the window `id`.
async function allOnScreen(driver, css, id) {
  const [x, y] = await windowOrigin(id);
  const rects = await driver.executeScript(
    `const k = window.devicePixelRatio || 1;
     return [...document.querySelectorAll(arguments[0])].map((e) => e.getBoundingClientRect())
       .map((r) => ({ x: r.left * k, y: r.top * k, width: r.width * k, height: r.height * k }));`,
    css,
  );
  return rects.map((r) => ({ x: Math.round(x + r.x), y: Math.round(y + r.y), width: Math.round(r.width), height: Math.round(r.height) }));
}

// The screen position of the window's content; xdotool's geometry counts a frame's offset twice.
async function windowOrigin(id) {
  const out = await x11('xwininfo', '-id', id);
  const value = (key) => Number(new RegExp(`Absolute upper-left ${key}:\\s*(-?\\d+)`).exec(out)?.[1]);
  return [value('X'), value('Y')];
}

const middle = (r) => [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
const close = (got, want, tolerance = 6) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);

// The colour at the middle of `rect` on the screen, once it is `want` (or the last one seen).
async function expectColour(what, rect, want, before = async () => {}) {
  let got = null;
  try {
    await poll(async () => {
      await before();
      const [x, y] = middle(rect);
      got = (await screen()).at(x, y);
      return close(got, want);
    }, { what });
  } catch {
    assert.fail(`${what}: ${got} on the screen, not ${want}`);
  }
}

// 1:1 in Browse sizes the picture on show; one asked before a step's picture arrives sizes the
// one before it, so it is asked again before each look.
const browseActual = (driver) => () => click(driver, '.browse-toolbar button[aria-label="Actual size 1:1"]');

// Browse on both pictures: the loupe fitted, then the picture exact at 100 % and the loupe again.
async function browseEachPicture(driver, folder, scale) {
  await writePictures(folder);
  await openInBrowse(driver, folder, PICTURES.length);
  await click(driver, '.browse-toolbar button[aria-label^="Pick pixels"]');
  for (const [i, size] of PICTURES.entries()) {
    if (i > 0) await click(driver, 'button[aria-label="Next image, or press Right Arrow"]');
    await poll(async () => (await text(driver, '.page-indicator')) === `${i + 1}/${PICTURES.length}`, { what: `${size.name} current` });
    await poll(async () => (await text(driver, '.zoom-label')) !== '100%', { what: 'the fit' });
    await expectLoupeTrue(driver, size, `${size.name} fitted at scale ${scale}`);
    await expectExact(`Browse at scale ${scale}, ${size.name}`, size, scale, undefined, browseActual(driver));
    await expectLoupeTrue(driver, size, `${size.name} at 100 %, scale ${scale}`);
  }
  await click(driver, '.browse-toolbar button[aria-label^="Pick pixels"]');
}

// ---- the pictures the web view cannot draw as stored ----

// ImageMagick writes them from the framed checkerboard; its colour conversion is the reference
// for what a profiled picture looks like in sRGB.
async function magick(...args) {
  await run('/usr/bin/convert', args, { timeout: 60000 });
}

async function srgbOf(file) {
  const { stdout } = await run('/usr/bin/convert', [file, '-intent', 'relative', '-profile', `${ICC}/srgb.icc`, '-crop', '1x1+30+20', '-depth', '8', 'txt:-']);
  return /\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/.exec(stdout.split('\n')[1]).slice(1, 4).map((v) => Math.round(Number(v)));
}

async function writeHardKinds(folder) {
  await mkdir(folder, { recursive: true });
  const source = join(folder, 'source.png.tmp');
  await writeFile(source, framedCheckerPng(201, 121));
  await magick(source, '-compress', 'LZW', join(folder, 't1-lzw.tif'));
  await magick(source, '-depth', '16', join(folder, 't2-deep.tif'));
  await magick(source, '(', '-size', '201x121', 'xc:lime', ')', '(', '-size', '201x121', 'xc:blue', ')', join(folder, 't3-pages.tif'));
  await rm(source);
  const grey = join(folder, 'j1-grey.jpg');
  const cmyk = join(folder, 'j2-cmyk.jpg');
  await magick('-size', '64x48', 'xc:gray(60)', '-colorspace', 'Gray', '-type', 'Grayscale', '-profile', `${ICC}/ps_gray.icc`, grey);
  await magick('-size', '64x48', 'xc:cmyk(40%,10%,70%,5%)', '-colorspace', 'CMYK', '-profile', `${ICC}/default_cmyk.icc`, cmyk);
  return {
    tiffs: ['t1-lzw.tif', 't2-deep.tif', 't3-pages.tif'],
    jpegs: [{ name: 'j1-grey.jpg', shown: await srgbOf(grey) }, { name: 'j2-cmyk.jpg', shown: await srgbOf(cmyk) }],
  };
}

async function cli(folders, ...args) {
  const { stdout } = await run(join(buildDir, 'vistelo-cli'), ['--json', ...args], { env: folderEnv(folders), timeout: 60000 });
  return JSON.parse(stdout);
}

async function closePins() {
  for (const id of await visibleWindows('^Vistelo Pin$')) {
    await x11('xdotool', 'windowactivate', '--sync', id).catch(() => {});
    await x11('xdotool', 'key', 'Escape');
  }
  await poll(async () => (await visibleWindows('^Vistelo Pin$')).length === 0, { what: 'the pins closed' });
}

// Empties Free Compare, answering its confirmation as the user would.
async function clearBoard(driver) {
  if ((await driver.findElements(By.css('.board-tile'))).length === 0) return;
  await driver.executeScript('window.confirm = () => true;');
  await click(driver, '.free-compare-toolbar button[aria-label="Clear"]');
  await poll(async () => (await driver.findElements(By.css('.board-tile'))).length === 0, { what: 'the board cleared' });
}

async function inFullscreen(driver, open, check, title = 'Vistelo Fullscreen') {
  await open();
  const viewer = await poll(async () => (await visibleWindows(`^${title}$`))[0], { what: 'the viewer window' });
  await x11('xdotool', 'windowactivate', '--sync', viewer).catch(() => {});
  try {
    await check(viewer);
  } finally {
    await x11('xdotool', 'windowactivate', '--sync', viewer).catch(() => {});
    await x11('xdotool', 'key', 'Escape');
    await poll(async () => (await visibleWindows(`^${title}$`)).length === 0, { what: 'the viewer closed' });
  }
}

// Runs `work` with the driver on the page whose address has `view`, then back on the main page.
async function onPage(driver, view, work) {
  const back = await driver.getWindowHandle();
  const handle = await poll(async () => {
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      if ((await driver.getCurrentUrl()).includes(`view=${view}`)) return h;
    }
    return undefined;
  }, { what: `the page of ${view}` });
  try {
    await driver.switchTo().window(handle);
    return await work();
  } finally {
    await driver.switchTo().window(back);
  }
}

// Fills the board with `paths` and waits until every tile has drawn its picture fitted.
async function fillBoard(driver, paths) {
  await clearBoard(driver);
  await dropOn(driver, '.free-compare-canvas', paths);
  await poll(async () => {
    const badges = await driver.findElements(By.css('.board-tile .board-scale-badge'));
    if (badges.length !== paths.length) return false;
    for (const badge of badges) if ((await badge.getText()) === '100%') return false;
    return true;
  }, { what: `${paths.length} tiles drawn` });
}

async function boardAtActualSize(driver) {
  await click(driver, 'button[aria-label="Show all at 1:1"]');
  await poll(async () => {
    for (const badge of await driver.findElements(By.css('.board-tile .board-scale-badge'))) if ((await badge.getText()) !== '100%') return false;
    return true;
  }, { what: 'every tile at 100 %' });
}

// Why `area` of the screen is not a black and white checkerboard of `scale` x `scale` blocks (its
// red frame allowed), or null when it is: a picture pixel blended with its neighbour reads grey.
function checkerFault(shot, area, scale) {
  const bottom = Math.min(area.y + area.height, shot.height), right = Math.min(area.x + area.width, shot.width);
  let first = null;
  // The blocks start on one of `scale` device pixels along each axis.
  for (let phase = 0; phase < scale * scale; phase += 1) {
    const px = phase % scale, py = Math.floor(phase / scale);
    let parity = null;
    let fault = null;
    for (let y = area.y; y < bottom && !fault; y += 1) {
      for (let x = area.x; x < right; x += 1) {
        const [r, g, b] = shot.at(x, y);
        if (r === 255 && g === 0 && b === 0) continue;
        const white = r === 255 && g === 255 && b === 255;
        if (!white && (r | g | b) !== 0) return `(${x},${y}) is ${r},${g},${b}`;
        const p = (Math.floor((x + px) / scale) + Math.floor((y + py) / scale) + (white ? 1 : 0)) % 2;
        parity ??= p;
        if (p !== parity) {
          fault = `(${x},${y}) breaks the checkerboard`;
          break;
        }
      }
    }
    if (!fault) return null;
    first ??= fault;
  }
  return first;
}

// Free Compare with 1, 2, 3 and 9 tiles, at an odd and an even window size: every tile exactly at
// 100 %, the loupe of one of two true, and two tiles panned together over a larger picture. At a
// scale of 2 the window keeps its least size, 800x600 (its grid cells still fall between pixels),
// which reaches below the screen: the tiles there cannot be read.
async function boardEachLayout(driver, root, scale) {
  const folder = join(root, 'board');
  await writePictures(folder, [...SMALL, ...LARGE]);
  const main = await mainWindowId();
  const [screenWidth, screenHeight] = (await x11('xdotool', 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
  // At 100 % the picture sits in the middle of its tile.
  const onTheScreen = (r, size) => {
    const [x, y] = middle(r);
    return x - size.width * scale >= 0 && y - size.height * scale >= 0 && x + size.width * scale <= screenWidth && y + size.height * scale <= screenHeight;
  };
  await chooseTab(driver, 'Free Compare');
  for (const [width, height] of scale === 1 ? [[1281, 801], [1280, 800]] : [['least', 'size']]) {
    if (scale === 1) await x11('xdotool', 'windowsize', '--sync', main, String(width), String(height));
    for (const count of [1, 2, 3, 9]) {
      const pictures = SMALL.slice(0, count);
      await fillBoard(driver, pictures.map((p) => join(folder, p.name)));
      await boardAtActualSize(driver);
      const tiles = await allOnScreen(driver, '.board-tile-canvas', main);
      const shown = pictures.filter((size, i) => onTheScreen(tiles[i], size));
      assert.ok(shown.length >= Math.min(count, 6), `${shown.length} of ${count} tiles on the screen`);
      for (const [i, size] of pictures.entries()) {
        if (!onTheScreen(tiles[i], size)) continue;
        await expectExact(`Free Compare, ${count} tiles at ${width}x${height}, scale ${scale}, tile ${i + 1}`, size, scale, tiles[i]);
      }
      if (width === 1280) continue;
      if (count === 9) await screenshot(`pixels-free-compare-nine-scale${scale}.png`);
      // The second tile starts on a half pixel; nine tiles are too small for the loupe's coordinates.
      if (count === 2) {
        await click(driver, '.free-compare-toolbar button[aria-label^="Pick pixels"]');
        await expectLoupeTrue(driver, pictures[1], `Free Compare, tile 2 of 2, scale ${scale}`, tiles[1]);
        await click(driver, '.free-compare-toolbar button[aria-label^="Pick pixels"]');
      }
    }
  }

  // Two tiles over a picture larger than each, panned together by a drag in the first.
  if (scale === 1) await x11('xdotool', 'windowsize', '--sync', main, '1281', '801');
  await fillBoard(driver, LARGE.map((p) => join(folder, p.name)));
  await boardAtActualSize(driver);
  await click(driver, '.free-compare-toolbar button[aria-label^="Sync pan"]');
  const tiles = await allOnScreen(driver, '.board-tile-canvas', main);
  const [x, y] = middle(tiles[0]);
  await x11('xdotool', 'mousemove', String(x), String(y), 'mousedown', '1');
  for (let step = 1; step <= 5; step += 1) await x11('xdotool', 'mousemove', String(x + 7 * step), String(y + 5 * step));
  await x11('xdotool', 'mouseup', '1');
  await poll(async () => {
    for (const t of await driver.findElements(By.css('.board-tile'))) {
      if (Number(await t.getAttribute('data-pan-x')) === 0 || Number(await t.getAttribute('data-pan-y')) === 0) return false;
    }
    return true;
  }, { what: 'both tiles panned' });
  // Inside the frame, clear of the scale badge at the bottom; at a scale of 2 the tiles reach
  // below the screen.
  const inset = (r) => ({ x: r.x + 2, y: r.y + 2, width: r.width - 4, height: r.height - 40 * scale });
  for (const [i, tile] of tiles.entries()) {
    let fault = 'not read yet';
    try {
      await poll(async () => (fault = checkerFault(await screen(), inset(tile), scale)) === null, { what: `panned tile ${i + 1}` });
    } catch {
      await screenshot(`pixels-failed-panned-tile-${i + 1}-scale${scale}.png`);
      assert.fail(`panned tile ${i + 1} at scale ${scale} is not shown exactly: ${fault}`);
    }
  }
  await screenshot(`pixels-free-compare-panned-scale${scale}.png`);
  await click(driver, '.free-compare-toolbar button[aria-label^="Sync pan"]');
  await clearBoard(driver);
  if (scale === 1) await x11('xdotool', 'windowsize', '--sync', main, '1280', '800');
}

// "1" shows the viewer's picture at 100 %; pressed until it does, as a picture still loading
// takes no view.
const viewerActual = () => x11('xdotool', 'key', '1');

describe('the picture\'s own pixels in the real program', () => {
  const suite = appPerSuite(consentGiven);

  it('Browse shows each picture exactly at 100 %, at any window size, and the loupe reads the file', T, suite.logged(async () => {
    const { driver } = suite.app;
    await browseEachPicture(driver, join(suite.folders.root, 'checkers'), 1);
    // An odd window size moves the stage's centre by half a pixel.
    await x11('xdotool', 'windowsize', '--sync', await mainWindowId(), '1281', '801');
    for (const [i, size] of [...PICTURES].reverse().entries()) {
      if (i > 0) await click(driver, 'button[aria-label="Previous image, or press Left Arrow"]');
      await expectExact(`Browse at 1281x801, ${size.name}`, size, 1, undefined, browseActual(driver));
    }
    await screenshot('pixels-browse-actual.png');
    await x11('xdotool', 'windowsize', '--sync', await mainWindowId(), '1280', '800');
  }));

  it('the full-screen viewer shows each picture exactly at 100 % over a checkerboard where it is clear', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'viewer');
    await writePictures(folder);
    await writeClear(folder);
    await openInBrowse(driver, folder, 3);
    await inFullscreen(driver, () => click(driver, 'button[aria-label="Enter fullscreen viewer"]'), async () => {
      for (const [i, size] of PICTURES.entries()) {
        if (i > 0) await x11('xdotool', 'key', 'Right');
        await expectExact(`full screen, ${size.name}`, size, 1, undefined, viewerActual);
      }
      await x11('xdotool', 'key', 'Right');
      const [width, height] = (await x11('xdotool', 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
      // At 100 % the 64x48 picture's corner is a light cell, the next cell along is dark.
      const left = Math.round((width - 64) / 2), top = Math.round((height - 48) / 2);
      await expectColour('the light cell', { x: left, y: top, width: 4, height: 4 }, [255, 255, 255], viewerActual);
      await expectColour('the dark cell', { x: left + 8, y: top, width: 4, height: 4 }, [224, 224, 224]);
      await screenshot('pixels-fullscreen-clear.png');
    });
  }));

  it('Folder Compare and Free Compare show each picture exactly at 100 % and their loupes read the file', T, suite.logged(async () => {
    const { driver } = suite.app;
    const a = join(suite.folders.root, 'compare-a');
    const b = join(suite.folders.root, 'compare-b');
    await writePictures(a);
    // B's pictures have no red frame, so the frame found on the screen is A's.
    await mkdir(b, { recursive: true });
    await Promise.all(PICTURES.map((p) => writeFile(join(b, p.name), pngBytes(p.width, p.height, () => [40, 120, 60]))));
    await chooseTab(driver, 'Folder Compare');
    await dropOn(driver, '.pane[data-side="A"]', [a]);
    await dropOn(driver, '.pane[data-side="B"]', [b]);
    await poll(async () => (await text(driver, '.page-pair')) === 'A 1/2 / B 1/2', { what: 'both folders listed' });
    const actual = '.compare-browser button[aria-label="Actual size 1:1"]';
    for (const [i, size] of PICTURES.entries()) {
      if (i > 0) await click(driver, 'button[aria-label^="Next image pair"]');
      await poll(async () => (await text(driver, '.page-pair')) === `A ${i + 1}/2 / B ${i + 1}/2`, { what: `pair ${i + 1}` });
      await click(driver, actual);
      await expectExact(`Folder Compare, ${size.name}`, size);
    }
    await click(driver, '.compare-browser button[aria-label^="Pick pixels"]');
    await expectLoupeTrue(driver, PICTURES[1], 'Folder Compare at 100 %');
    await click(driver, '.compare-browser button[aria-label="Fit to window"]');
    await expectLoupeTrue(driver, PICTURES[1], 'Folder Compare fitted');
    await click(driver, '.compare-browser button[aria-label^="Pick pixels"]');

    await chooseTab(driver, 'Free Compare');
    for (const size of PICTURES) {
      await clearBoard(driver);
      await dropOn(driver, '.free-compare-canvas', [join(a, size.name), join(b, size.name)]);
      await poll(async () => (await driver.findElements(By.css('.board-tile canvas'))).length === 2, { what: 'two tiles' });
      await click(driver, 'button[aria-label="Show all at 1:1"]');
      await expectExact(`Free Compare, ${size.name}`, size);
    }
    await click(driver, '.free-compare-toolbar button[aria-label^="Pick pixels"]');
    await expectLoupeTrue(driver, PICTURES[1], 'Free Compare at 100 %');
    await click(driver, '.free-compare-toolbar button[aria-label^="Pick pixels"]');
    await screenshot('pixels-free-compare-actual.png');
  }));

  it('Free Compare shows every tile exactly at 100 % with 1, 2, 3 or 9 tiles, at odd and even window sizes and after a sync pan', T,
    suite.logged(async () => boardEachLayout(suite.app.driver, suite.folders.root, 1)));

  it('the multi-image full-screen viewer shows each picture exactly at 100 % over a checkerboard where it is clear', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'multi-viewer');
    await writePictures(folder);
    await writeClear(folder);
    await chooseTab(driver, 'Free Compare');
    const names = ['c-clear.png', ...PICTURES.map((p) => p.name)];
    await fillBoard(driver, names.map((name) => join(folder, name)));
    const title = 'Vistelo Free Compare Fullscreen';
    await inFullscreen(driver, () => click(driver, 'button[aria-label="Fullscreen compare all images"]'), async (viewer) => {
      await onPage(driver, 'multi-fullscreen', async () => {
        await poll(async () => (await driver.findElements(By.css('.multi-fullscreen-tile[data-loaded="true"]'))).length === 3, { what: 'three pictures' });
        // The tool bar shows while the pointer moves.
        const actual = await find(driver, 'button[aria-label="Show all at 1:1"]');
        await poll(async () => {
          await x11('xdotool', 'mousemove', '700', '400', 'mousemove', '710', '405');
          await actual.click();
          for (const tile of await driver.findElements(By.css('.multi-fullscreen-tile'))) if ((await tile.getAttribute('data-zoom')) === '1') return false;
          return true;
        }, { what: 'every tile at 1:1' });
        const tiles = await allOnScreen(driver, '.multi-fullscreen-tile', viewer);
        for (const [i, size] of PICTURES.entries()) await expectExact(`the multi viewer, ${size.name}`, size, 1, tiles[i + 1]);
        // The clear picture is the part of its tile off the viewer's background.
        const background = [11, 11, 13];
        let seen = 'not read yet';
        try {
          await poll(async () => {
            const shot = await screen();
            const t = tiles[0];
            let left = Infinity, top = Infinity, right = -1, bottom = -1;
            for (let y = t.y; y < t.y + t.height; y += 1) {
              for (let x = t.x; x < t.x + t.width; x += 1) {
                if (close(shot.at(x, y), background, 0)) continue;
                left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
              }
            }
            const cells = right < 0 ? [] : [shot.at(left, top), shot.at(left + 8, top), shot.at(left, top + 8), shot.at(left + 30, top + 20)];
            seen = `a ${right - left + 1}x${bottom - top + 1} picture, cells ${cells.join(' / ')}`;
            return right - left + 1 === 64 && bottom - top + 1 === 48 &&
              [[255, 255, 255], [224, 224, 224], [224, 224, 224], [0, 0, 255]].every((want, k) => close(cells[k], want, 0));
          }, { what: 'the checkerboard under the clear picture' });
        } catch {
          await screenshot('pixels-failed-multi-viewer-clear.png');
          assert.fail(`the clear picture in the multi viewer: ${seen}`);
        }
      });
      await screenshot('pixels-multi-viewer.png');
    }, title);
  }));

  it('a board of large photos hidden and shown ten times asks for no picture', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'large');
    await mkdir(folder, { recursive: true });
    const paths = [];
    for (let i = 0; i < 9; i += 1) {
      paths.push(join(folder, `photo-${i + 1}.jpg`));
      await magick('-size', '3000x2000', `gradient:rgb(${20 * i},90,40)-rgb(200,${20 * i},220)`, '-quality', '80', paths[i]);
    }
    await chooseTab(driver, 'Free Compare');
    await fillBoard(driver, paths);
    // Every picture the page asks for from now on: an image's address or a fetch.
    await driver.executeScript(`
      window.__asked = [];
      const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
      Object.defineProperty(HTMLImageElement.prototype, 'src', {
        configurable: true, get() { return src.get.call(this); },
        set(value) { if (String(value).includes('visteloSig')) window.__asked.push(String(value)); src.set.call(this, value); },
      });
      const fetch = window.fetch;
      window.fetch = (url, ...rest) => { window.__asked.push(String(url)); return fetch(url, ...rest); };`);
    const main = await mainWindowId();
    const backingWidths = () => driver.executeScript('return [...document.querySelectorAll(".board-tile-canvas")].map((c) => c.width)');
    for (let round = 0; round < 10; round += 1) {
      await x11('xdotool', 'windowactivate', '--sync', main).catch(() => {});
      await x11('xdotool', 'key', 'ctrl+1');
      await poll(async () => (await driver.executeScript('return document.querySelector(\'[data-workspace="multi"]\').hidden')) === true, { what: 'the board hidden' });
      // A frame drawn hidden: the tiles' backing stores are emptied when they are drawn at no size.
      await poll(async () => (await backingWidths()).every((w) => w === 0), { what: 'the hidden tiles drawn' });
      await x11('xdotool', 'key', 'ctrl+3');
      await poll(async () => (await backingWidths()).every((w) => w > 0), { what: 'the tiles drawn again' });
    }
    const asked = await driver.executeScript('return window.__asked');
    assert.deepEqual(asked, [], 'the board asked for pictures while hidden and shown again');
    await clearBoard(driver);
  }));

  it('TIFF files and JPEGs with grey or CMYK profiles show on every surface as the core decodes them', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'kinds');
    const { tiffs, jpegs } = await writeHardKinds(folder);
    const size = { width: 201, height: 121 };
    const count = tiffs.length + jpegs.length;

    await openInBrowse(driver, folder, count);
    for (const [i, name] of [...jpegs.map((j) => j.name), ...tiffs].entries()) {
      await poll(async () => (await text(driver, '.page-indicator')) === `${i + 1}/${count}`, { what: `${name} current` });
      const jpeg = jpegs.find((j) => j.name === name);
      if (jpeg) await expectColour(`Browse, ${name}`, await onScreen(driver, '.browse-canvas'), jpeg.shown);
      else {
        await expectExact(`Browse, ${name}`, size, 1, undefined, browseActual(driver));
      }
      if (i + 1 < count) await click(driver, 'button[aria-label="Next image, or press Right Arrow"]');
    }
    await screenshot('pixels-browse-tiff.png');

    // The viewer opens on Browse's current file, the last TIFF; Left goes back through the rest.
    await inFullscreen(driver, () => click(driver, 'button[aria-label="Enter fullscreen viewer"]'), async () => {
      const [width, height] = (await x11('xdotool', 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
      for (const name of [...tiffs].reverse()) {
        await expectExact(`full screen, ${name}`, size, 1, undefined, viewerActual);
        await x11('xdotool', 'key', 'Left');
      }
      for (const jpeg of [...jpegs].reverse()) {
        await expectColour(`full screen, ${jpeg.name}`, { x: 0, y: 0, width, height }, jpeg.shown);
        await x11('xdotool', 'key', 'Left');
      }
    });

    await chooseTab(driver, 'Free Compare');
    for (const name of [...tiffs, ...jpegs.map((j) => j.name)]) {
      await clearBoard(driver);
      await dropOn(driver, '.free-compare-canvas', [join(folder, name)]);
      await poll(async () => (await driver.findElements(By.css('.board-tile canvas'))).length === 1, { what: `${name} tiled` });
      const jpeg = jpegs.find((j) => j.name === name);
      if (jpeg) await expectColour(`Free Compare, ${name}`, await onScreen(driver, '.board-tile canvas'), jpeg.shown);
      else {
        await click(driver, 'button[aria-label="Show all at 1:1"]');
        await expectExact(`Free Compare, ${name}`, size);
      }
    }

    // Folder Compare pairs every file with itself; pane B's frame is the one to the right.
    await chooseTab(driver, 'Folder Compare');
    await dropOn(driver, '.pane[data-side="A"]', [folder]);
    await dropOn(driver, '.pane[data-side="B"]', [folder]);
    await poll(async () => (await text(driver, '.page-pair')) === `A 1/${count} / B 1/${count}`, { what: 'the folder listed twice' });
    for (const [i, name] of [...jpegs.map((j) => j.name), ...tiffs].entries()) {
      if (i > 0) await click(driver, 'button[aria-label^="Next image pair"]');
      await poll(async () => (await text(driver, '.page-pair')).startsWith(`A ${i + 1}/`), { what: `pair ${name}` });
      const jpeg = jpegs.find((j) => j.name === name);
      if (!jpeg) await click(driver, '.compare-browser button[aria-label="Actual size 1:1"]');
      for (const side of ['A', 'B']) {
        const pane = await onScreen(driver, `.pane-canvas[data-side="${side}"]`);
        if (jpeg) {
          await expectColour(`Folder Compare ${side}, ${name}`, pane, jpeg.shown);
          continue;
        }
        await expectExact(`Folder Compare ${side}, ${name}`, size, 1, pane);
      }
    }
    await screenshot('pixels-folder-compare-tiff.png');

    // A pin of the file itself, as the console client asks for one.
    for (const name of [...tiffs, ...jpegs.map((j) => j.name)]) {
      const answer = await cli(suite.folders, 'pin', '--image', join(folder, name));
      assert.equal(answer.ok, true, JSON.stringify(answer));
      const pin = await poll(async () => (await visibleWindows('^Vistelo Pin$'))[0], { what: `the pin of ${name}` });
      const [x, y] = await windowOrigin(pin);
      const jpeg = jpegs.find((j) => j.name === name);
      if (jpeg) await expectColour(`the pin of ${name}`, { x, y, width: 64, height: 48 }, jpeg.shown);
      else await expectExact(`the pin of ${name}`, size, 1, { x, y, width: size.width, height: size.height });
      await closePins();
    }
  }));

  it('Browse shows a file that cannot be loaded as such, with no other file\'s picture', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'missing');
    await writePictures(folder);
    await openInBrowse(driver, folder, PICTURES.length);
    await poll(async () => (await text(driver, '.zoom-label')) !== '100%', { what: 'the first picture fitted' });
    assert.ok(findFrame(await screen()), 'the first picture on the screen');
    // Deleted while listed.
    await rm(join(folder, PICTURES[1].name));
    await click(driver, 'button[aria-label="Next image, or press Right Arrow"]');
    await poll(async () => (await driver.findElements(By.css('.canvas-load-failed'))).length === 1, { what: 'the failure text' });
    assert.equal(await text(driver, '.canvas-load-failed'), `Failed to load ${PICTURES[1].name}.`);
    assert.equal(findFrame(await screen()), null, 'the first picture is gone from the stage');
    for (const label of ['Rotate 90° clockwise', 'Pin current image snapshot to screen']) {
      assert.equal(await (await find(driver, `button[aria-label="${label}"]`)).isEnabled(), false, `${label} disabled`);
    }
    await screenshot('pixels-browse-missing.png');
  }));
});

describe('the picture\'s own pixels at a display scale of 2', () => {
  before(() => {
    process.env.GDK_SCALE = '2';
  });
  after(() => {
    delete process.env.GDK_SCALE;
  });
  const suite = appPerSuite(consentGiven);

  it('Browse shows each image pixel as a 2x2 block of its own value at 100 %, and the loupe reads the file', T, suite.logged(async () => {
    const { driver } = suite.app;
    assert.equal(await driver.executeScript('return window.devicePixelRatio'), 2);
    await browseEachPicture(driver, join(suite.folders.root, 'checkers'), 2);
    await screenshot('pixels-browse-scale2.png');
  }));

  it('Free Compare shows every image pixel as a 2x2 block at 100 % with 1, 2, 3 or 9 tiles and after a sync pan', T,
    suite.logged(async () => boardEachLayout(suite.app.driver, suite.folders.root, 2)));
});
