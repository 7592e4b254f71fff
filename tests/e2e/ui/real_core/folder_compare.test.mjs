import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { pngBytes } from '../../common/png.mjs';
import { screenshot } from '../harness.mjs';
import { until, useRealCore } from './bridge.mjs';

const T = { timeout: 120000 };
const WAIT = { timeout: 20000 };
const RED = () => [255, 0, 0];
const BLUE = () => [0, 0, 255];

// A folder of PNGs made for the flow: name -> [width, height, pixel].
async function folderOf(root, name, files) {
  const folder = join(root, name);
  await mkdir(folder, { recursive: true });
  for (const [file, [w, h, pixel, options]] of Object.entries(files)) await writeFile(join(folder, file), pngBytes(w, h, pixel, options));
  return folder;
}

const pair = (page) => page.locator('.page-pair').textContent();
const similarity = (page) => page.locator('.compare-similarity').textContent();

// The colour pane B's canvas shows at its centre, in device pixels.
function paneColour(page, side, fx = 0.5, fy = 0.5) {
  return page.evaluate(
    ([s, x, y]) => {
      const canvas = document.querySelector(`.pane-canvas[data-side="${s}"]`);
      const d = canvas.getContext('2d').getImageData(Math.floor(canvas.width * x), Math.floor(canvas.height * y), 1, 1).data;
      return [d[0], d[1], d[2]];
    },
    [side, fx, fy],
  );
}
const near = (a, b, tolerance = 3) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

describe('Folder Compare against the real core', () => {
  const run = useRealCore();

  // Consent is given once per set of folders; a restarted program finds it in state.json.
  const comparePage = (options) => run.mainPage({ tab: 'Folder Compare', ...options });

  // Hands a folder or image to a pane as the shell's drop event does.
  async function dropOn(page, route, side, path) {
    const box = await page.locator(`[data-external-drop-zone="compare-${side.toLowerCase()}"]`).boundingBox();
    route.event('shell:drag-drop', { paths: [path], position: { x: box.x + box.width / 2, y: box.y + box.height / 2 } });
  }

  it('shows the metrics the core answered, measures again after a reload and keeps positions over a restart', T, run.logged(async () => {
    const red = [40, 30, RED];
    const a = await folderOf(run.folders.root, 'a', { '1.png': red, '2.png': red, '3.png': red });
    const b = await folderOf(run.folders.root, 'b', { '1.png': [40, 30, BLUE], '2.png': red, '3.png': red });
    let { page, route, bridge, problems } = await comparePage();
    route.dialogAnswers(a);
    await page.getByRole('button', { name: 'Choose folder A', exact: true }).click();
    await until(async () => (await pair(page)) === 'A 1/3 / B 0/0', 'A listed');
    await dropOn(page, route, 'B', b);
    await until(async () => (await pair(page)) === 'A 1/3 / B 1/3', 'B listed');
    // A list shows before its load ends, and the load's end sets the side's index: a step taken
    // earlier would be undone. Each load ends by remembering its position.
    const remembered = (filename) => Promise.all([a, b].map((folder) => bridge.waitFor(
      (e) => e.cmd === 'set_folder_position' && e.args.folder === folder && e.args.filename === filename,
      { what: `position ${filename}` },
    )));
    await remembered('1.png');
    const answer = await bridge.waitFor((e) => e.cmd === 'prepare_compare_pair' && e.ok, { what: 'prepare', core: run.core });
    assert.equal(typeof answer.args.jobId, 'number');
    const m = answer.value.metrics;
    const expected = `Similarity ${(m.similarity * 100).toFixed(1)}% / RMS ${m.rms.toFixed(3)}`;
    await until(async () => (await similarity(page)) === expected, `similarity ${expected}`);
    await screenshot(page, 'folder-compare-pair');

    await page.keyboard.press('ArrowRight');
    await until(async () => (await pair(page)) === 'A 2/3 / B 2/3', 'stepped');
    await remembered('2.png');

    // A reloaded page numbers its jobs above the earlier page's, so its first pair is measured.
    bridge.clear();
    await page.reload();
    await page.getByRole('tab', { name: 'Folder Compare' }).click();
    await dropOn(page, route, 'A', a);
    await until(async () => (await pair(page)) === 'A 2/3 / B 0/0', 'A at its remembered place');
    await dropOn(page, route, 'B', b);
    await until(async () => (await pair(page)) === 'A 2/3 / B 2/3', 'B at its remembered place');
    // The pair shown, not one passed on the way while B's list arrived before its position.
    const again = await bridge.waitFor(
      (e) => e.cmd === 'prepare_compare_pair' && e.args.pathA.endsWith('/2.png') && e.args.pathB.endsWith('/2.png'),
      { what: 'prepare after reload' },
    );
    assert.equal(again.ok, true, again.error);
    await until(async () => (await similarity(page)).includes('%'), 'measured after reload');
    assert.deepEqual(problems, []);

    await page.close();
    await run.start({ port: run.core.port });
    ({ page, route, bridge, problems } = await comparePage({ consent: false }));
    await dropOn(page, route, 'A', a);
    await until(async () => (await pair(page)) === 'A 2/3 / B 0/0', 'A position over a restart');
  }));

  it('keeps the newer of two scans of one side and never draws an overtaken image', T, run.logged(async () => {
    const first = await folderOf(run.folders.root, 'first', { 'x.png': [20, 20, RED] });
    const second = await folderOf(run.folders.root, 'second', { '1.png': [20, 20, RED], '2.png': [20, 20, BLUE] });
    const { page, route, problems } = await comparePage();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    route.answer(
      (c) => c.cmd === 'scan_compare_folder' && c.args.folder === first,
      (_call, frame, deliver) => void held.then(() => deliver(frame)),
    );
    // The core may classify the second drop before the first: the second still wins the side.
    let secondClassified;
    const classifiedSecond = new Promise((resolve) => (secondClassified = resolve));
    const classifying = (folder) => (c) => c.cmd === 'classify_external_paths' && c.args.paths[0] === folder;
    route.answer(classifying(second), (_call, frame, deliver) => {
      deliver(frame);
      secondClassified();
    });
    route.answer(classifying(first), (_call, frame, deliver) => void classifiedSecond.then(() => deliver(frame)));
    await dropOn(page, route, 'A', first);
    await dropOn(page, route, 'A', second);
    await until(async () => (await pair(page)) === 'A 1/2 / B 0/0', 'second list');
    release();
    await until(async () => near(await paneColour(page, 'A'), [255, 0, 0]), '1.png drawn');
    assert.equal(await pair(page), 'A 1/2 / B 0/0');

    // The load of 1.png is held at its identity; stepping on draws 2.png, and 1.png never shows.
    let releaseIdentity;
    const heldIdentity = new Promise((resolve) => (releaseIdentity = resolve));
    // A step is refused while the overtaken scan is still counted busy: press until it is taken.
    await until(async () => {
      if ((await pair(page)) === 'A 2/2 / B 0/0') return true;
      await page.keyboard.press('ArrowRight');
      return false;
    }, 'step to 2.png');
    await until(async () => near(await paneColour(page, 'A'), [0, 0, 255]), '2.png drawn');
    route.answer(
      (c) => c.cmd === 'get_file_identity' && c.args.path.endsWith('/1.png'),
      (_call, frame, deliver) => void heldIdentity.then(() => deliver(frame)),
    );
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowRight');
    releaseIdentity();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(near(await paneColour(page, 'A'), [0, 0, 255]));
    assert.equal(await pair(page), 'A 2/2 / B 0/0');
    assert.deepEqual(problems, []);
  }));

  it('lists 5000 of 6000 images, with the limit toast only in the recursive scope', T, run.logged(async () => {
    const big = join(run.folders.root, 'big');
    await mkdir(big, { recursive: true });
    const tiny = pngBytes(1, 1, RED);
    await Promise.all(Array.from({ length: 6000 }, (_, i) => writeFile(join(big, `${String(i).padStart(4, '0')}.png`), tiny)));
    const { page, route, bridge } = await comparePage();
    await dropOn(page, route, 'A', big);
    await until(async () => (await pair(page)) === 'A 1/5000 / B 0/0', 'current scope listed', 60000);
    assert.equal(await page.locator('.compare-toast').count(), 0);
    await page.getByRole('button', { name: 'Current-folder mode. Click to include subfolders.' }).click();
    await page.locator('.compare-toast', { hasText: 'Loaded 5000 images. 6000 images were found.' }).waitFor({ timeout: 60000 });
    const scans = bridge.answered.filter((e) => e.cmd === 'scan_compare_folder');
    assert.deepEqual(scans.map((e) => [e.args.recursive, e.value.images.length]), [[false, 5000], [true, 5000]]);
  }));

  it('opens a remembered name of other case at 0, and a directory step opens both sides at 0', T, run.logged(async () => {
    const names = { 'a.png': [10, 10, RED], 'img_1.png': [10, 10, BLUE] };
    const cased = await folderOf(run.folders.root, 'cased', names);
    const run1a = await folderOf(run.folders.root, 'run1/a', names);
    const run1b = await folderOf(run.folders.root, 'run1/b', names);
    const run2a = await folderOf(run.folders.root, 'run2/a', names);
    const run2b = await folderOf(run.folders.root, 'run2/b', names);
    const { page, route, bridge } = await comparePage();
    await page.evaluate(
      ([f, g, h]) =>
        Promise.all([
          window.__visteloCommands.setFolderPosition('compare_a', f, 'IMG_1.PNG'),
          window.__visteloCommands.setFolderPosition('compare_a', g, 'img_1.png'),
          window.__visteloCommands.setFolderPosition('compare_b', h, 'img_1.png'),
        ]),
      [cased, run1b, run2b],
    );
    await dropOn(page, route, 'A', cased);
    await until(async () => (await pair(page)) === 'A 1/2 / B 0/0', 'opened at 0');

    await dropOn(page, route, 'A', run1a);
    await dropOn(page, route, 'B', run2a);
    await until(async () => (await pair(page)) === 'A 1/2 / B 1/2', 'both listed');
    const next = page.getByRole('button', { name: 'Next sibling directory group, or press Shift+Right Arrow' });
    await until(async () => next.isEnabled(), 'siblings known');
    bridge.clear();
    await page.keyboard.press('Shift+ArrowRight');
    await bridge.waitFor((e) => e.cmd === 'add_history' && e.args.folder === run2b, { what: 'B history' });
    await until(async () => (await pair(page)) === 'A 1/2 / B 1/2', 'both at 0 after the step');
    const history = await page.evaluate(() => window.__visteloCommands.getHistory());
    assert.equal(history.compare_a_history[0].folder, run1b);
    assert.equal(history.compare_b_history[0].folder, run2b);
  }));

  it('draws difference, overlay and transparency, and reads no colour over the combined pane', T, run.logged(async () => {
    const a = await folderOf(run.folders.root, 'a', {
      '1.png': [40, 40, RED],
      '2.png': [40, 40, () => [0, 0, 0, 0], { alpha: true }],
    });
    const b = await folderOf(run.folders.root, 'b', { '1.png': [40, 40, BLUE], '2.png': [40, 40, BLUE] });
    const { page, route, problems } = await comparePage();
    await dropOn(page, route, 'A', a);
    await dropOn(page, route, 'B', b);
    await until(async () => near(await paneColour(page, 'B'), [0, 0, 255]), 'B drawn');
    const mode = page.locator('.compare-mode-select');
    await mode.selectOption('diff');
    await until(async () => near(await paneColour(page, 'B'), [255, 0, 255]), 'difference is magenta');
    await mode.selectOption('overlay');
    await until(async () => near(await paneColour(page, 'B'), [128, 0, 128], 2), 'overlay is purple');

    await mode.selectOption('diff');
    const canvasB = await page.locator('.pane-canvas-container').nth(1).boundingBox();
    await page.mouse.move(canvasB.x + canvasB.width / 2, canvasB.y + canvasB.height / 2);
    assert.equal((await page.locator('.rgb-readout').textContent()).replace(/\s+/g, ' ').trim(), 'A -- | B --');

    // Pane A shows the checkerboard through a transparent image.
    await mode.selectOption('side-by-side');
    await page.keyboard.press('ArrowRight');
    await until(async () => (await pair(page)) === 'A 2/2 / B 2/2', 'stepped');
    await until(async () => {
      const colours = await page.evaluate(() => {
        const canvas = document.querySelector('.pane-canvas[data-side="A"]');
        const ctx = canvas.getContext('2d');
        const ratio = window.devicePixelRatio || 1;
        const w = canvas.width / ratio;
        const h = canvas.height / ratio;
        const side = Math.min(w, h) - 20;
        const left = (w - side) / 2;
        const top = (h - side) / 2;
        const at = (x, y) => Array.from(ctx.getImageData(Math.floor((left + x) * ratio), Math.floor((top + y) * ratio), 1, 1).data.slice(0, 3));
        return [at(4, 4), at(12, 4)];
      });
      return near(colours[0], [255, 255, 255], 1) && near(colours[1], [224, 224, 224], 1);
    }, 'checkerboard cells');
    assert.deepEqual(problems, []);
  }));

  it('pins pane B as "Difference", toasts an empty pin, and opens full screen on the clicked side', T, run.logged(async () => {
    const a = await folderOf(run.folders.root, 'a', { '1.png': [30, 30, RED] });
    const b = await folderOf(run.folders.root, 'b', { '1.png': [30, 30, BLUE] });
    const { page, route, bridge } = await comparePage();
    await page.evaluate(() => {
      window.__pins = [];
      window.__sessions = [];
      window.__visteloSetPinOpener({
        pinSnapshot: async (request) => {
          window.__pins.push({ title: request.sourceTitle, kind: request.sourceKind });
          return window.__pins.length === 1 ? { id: 'pin-1' } : null;
        },
      });
      window.__visteloSetViewerOpener(async (session) => void window.__sessions.push(session));
    });
    await dropOn(page, route, 'B', join(b, '1.png'));
    await until(async () => (await pair(page)) === 'A 0/0 / B 1/1', 'B only');
    await page.getByRole('button', { name: 'Fullscreen B' }).click();
    await dropOn(page, route, 'A', a);
    await until(async () => (await pair(page)) === 'A 1/1 / B 1/1', 'both');
    await until(async () => near(await paneColour(page, 'A'), [255, 0, 0]), 'A drawn');
    await page.getByRole('button', { name: 'Fullscreen B' }).click();
    await page.getByRole('button', { name: 'Fullscreen A' }).click();
    await until(async () => (await page.evaluate(() => window.__sessions.length)) === 3, 'three viewers');
    const sessions = await page.evaluate(() => window.__sessions.map((s) => [s.images.length, s.currentIndex]));
    assert.deepEqual(sessions, [[1, 0], [2, 1], [2, 0]]);

    await page.locator('.compare-mode-select').selectOption('diff');
    const pinB = page.getByRole('button', { name: 'Pin B window content snapshot to screen' });
    await until(async () => pinB.isEnabled(), 'pin enabled');
    await pinB.click();
    await until(async () => (await page.evaluate(() => window.__pins.length)) === 1, 'pinned');
    await pinB.click();
    await page.locator('.compare-pin-toast', { hasText: 'No visible image content to pin.' }).waitFor(WAIT);
    assert.deepEqual(await page.evaluate(() => window.__pins), [
      { title: 'Difference', kind: 'compare-b' },
      { title: 'Difference', kind: 'compare-b' },
    ]);
    assert.equal(bridge.answered.filter((e) => e.cmd === 'save_pin_snapshot').length, 0);
  }));
});
