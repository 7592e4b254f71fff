import assert from 'node:assert/strict';
import { mkdir, symlink, utimes, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { halves, pngBytes, pngSize } from '../../common/png.mjs';
import { screenshot } from '../harness.mjs';
import { until, useRealCore } from './bridge.mjs';

// Shared, busy machines: generous limits, and every wait below is bounded.
const T = { timeout: 90000 };
const WAIT = { timeout: 20000 };

const red = () => [220, 30, 30];
const blue = () => [30, 60, 220];

// A folder of three PNGs made for the flow: a (red, 60 x 40), b (halves, 80 x 40), c (blue).
async function pictureFolder(root) {
  const folder = join(root, 'pictures');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'a.png'), pngBytes(60, 40, red));
  await writeFile(join(folder, 'b.png'), pngBytes(80, 40, halves(80)));
  await writeFile(join(folder, 'c.png'), pngBytes(50, 50, blue));
  return folder;
}

const rowOf = (page, name) => page.locator(`.browse-image-row[data-path$="/${name}"]`);

async function canvasColourAtCentre(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('.browse-canvas');
    const ctx = canvas.getContext('2d');
    const d = ctx.getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data;
    return [d[0], d[1], d[2]];
  });
}

const reddish = ([r, g, b]) => r > 150 && g < 90 && b < 90;
const bluish = ([r, , b]) => b > 150 && r < 90;

describe('Browse against the real core', () => {
  const run = useRealCore();

  it('opens a folder at its remembered image, records it and shows thumbnails', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route, bridge, problems } = await run.mainPage();
    await page.evaluate((f) => window.__visteloCommands.setFolderPosition('single', f, 'c.png'), folder);
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'c.png').and(page.locator('.active')).waitFor(WAIT);
    await bridge.waitFor((e) => e.cmd === 'add_history' && e.args.folder === folder && e.ok, { what: 'add_history' });
    assert.ok(await rowOf(page, 'c.png').isVisible());
    assert.equal(await page.locator('.page-indicator').textContent(), '3/3');
    assert.equal(await page.locator('.image-list-status').textContent(), '3 items');
    await page.locator('.row-thumb img').nth(2).waitFor(WAIT);
    await until(async () => bluish(await canvasColourAtCentre(page)), 'c.png drawn');
    await until(async () => (await page.locator('.row-detail-line').first().textContent()).includes('60 × 40'), 'row metadata');
    await screenshot(page, 'browse-folder');
    assert.deepEqual(problems, []);
  }));

  it('keeps each folder its own remembered image when Recent folders switches between them', T, run.logged(async () => {
    const a = await pictureFolder(join(run.folders.root, 'A'));
    const b = join(run.folders.root, 'B');
    await mkdir(b, { recursive: true });
    await writeFile(join(b, 'b.png'), pngBytes(30, 30, red));
    await writeFile(join(b, 'z.png'), pngBytes(30, 30, blue));
    const { page, route, problems } = await run.mainPage();
    const position = (folder) => page.evaluate((f) => window.__visteloCommands.getFolderPosition('single', f), folder);
    await page.evaluate((f) => window.__visteloCommands.setFolderPosition('single', f, 'c.png'), a);
    await page.evaluate((f) => window.__visteloCommands.addHistory('single', f), b);
    route.dialogAnswers(a);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'c.png').and(page.locator('.active')).waitFor(WAIT);
    const recent = async (folder) => {
      await page.locator('.browse-toolbar .history-button').click();
      await page.locator('.history-item', { hasText: folder }).click();
    };
    await recent(b);
    await page.locator(`.browse-image-row.active[data-path="${b}/b.png"]`).waitFor(WAIT);
    await recent(a);
    await page.locator(`.browse-image-row.active[data-path="${a}/c.png"]`).waitFor(WAIT);
    assert.equal(await position(a), 'c.png');
    assert.equal(await position(b), 'b.png');
    assert.deepEqual(problems, []);
  }));

  it('draws the image the user stepped to, never the one whose identity was held', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route, problems } = await run.mainPage();
    const assetPaths = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/asset') assetPaths.push(url.searchParams.get('path'));
    });
    let release;
    const held = new Promise((resolve) => (release = resolve));
    route.answer(
      (c) => c.cmd === 'get_file_identity' && c.args.path.endsWith('/a.png'),
      (_call, frame, deliver) => void held.then(() => deliver(frame)),
    );
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'a.png').and(page.locator('.active')).waitFor(WAIT);
    await rowOf(page, 'c.png').click();
    await until(async () => bluish(await canvasColourAtCentre(page)), 'c.png drawn');
    release();
    // The held answer arrives late; its load is stale and never reaches the canvas.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(bluish(await canvasColourAtCentre(page)));
    assert.ok(!assetPaths.some((p) => p.endsWith('/a.png')), assetPaths.join(','));
    assert.deepEqual(problems, []);
  }));

  it('shows the failure and disables rotate, save and pin after stepping from a rotated image to one that fails to load', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route, bridge } = await run.mainPage();
    await page.route((url) => url.pathname === '/asset' && (url.searchParams.get('path') ?? '').endsWith('/b.png'), (r) => r.abort());
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await until(async () => reddish(await canvasColourAtCentre(page)), 'a.png drawn');
    const rotate = page.getByRole('button', { name: 'Rotate 90° clockwise' });
    await rotate.click();
    await page.keyboard.press('ArrowRight');
    await rowOf(page, 'b.png').and(page.locator('.active')).waitFor(WAIT);
    // The stage says which file failed and shows no other file's picture under its name.
    await page.locator('.canvas-load-failed', { hasText: 'Failed to load b.png.' }).waitFor(WAIT);
    assert.ok(await rotate.isDisabled(), 'rotate');
    assert.ok(await page.locator('.transform-group .toolbar-button').last().isDisabled(), 'save');
    assert.ok(await page.getByRole('button', { name: 'Pin current image snapshot to screen' }).isDisabled());
    assert.ok(!reddish(await canvasColourAtCentre(page)), 'a.png is gone from the stage');
    assert.equal(bridge.answered.filter((e) => e.cmd === 'save_image_transform').length, 0);
  }));

  it('saves a quarter turn under a filter: rotated on disk, reselected, thumbnail renewed', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route, bridge } = await run.mainPage();
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'a.png').waitFor(WAIT);
    await page.getByRole('textbox', { name: 'Search files...' }).fill('b');
    await until(async () => (await page.locator('.image-list-status').textContent()) === '1/3 items', 'filter applied');
    await page.locator('.row-thumb img').first().waitFor(WAIT);
    bridge.clear();
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await page.getByRole('button', { name: 'Save rotation/flip to image file' }).click();
    await page.locator('.navigation-toast', { hasText: 'Image saved' }).waitFor(WAIT);
    assert.deepEqual(await pngSize(join(folder, 'b.png')), { width: 40, height: 80 });
    await rowOf(page, 'b.png').and(page.locator('.active')).waitFor(WAIT);
    await bridge.waitFor((e) => e.cmd.startsWith('get_thumbnail') && e.args.path.endsWith('/b.png') && e.ok, { what: 'renewed thumbnail' });
    // Red half on top now: the left half turned clockwise.
    await until(async () => {
      const top = await page.evaluate(() => {
        const canvas = document.querySelector('.browse-canvas');
        const d = canvas.getContext('2d').getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height * 0.35), 1, 1).data;
        return [d[0], d[1], d[2]];
      });
      return reddish(top);
    }, 'the rotated picture reloaded');
  }));

  it('reports a failed save and keeps the transform', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route } = await run.mainPage();
    route.reply((c) => c.cmd === 'save_image_transform', () => ({ ok: false, error: 'io_error: disk full' }));
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await until(async () => reddish(await canvasColourAtCentre(page)), 'a.png drawn');
    await page.getByRole('button', { name: 'Flip horizontally' }).click();
    await page.getByRole('button', { name: 'Save rotation/flip to image file' }).click();
    await page.locator('.navigation-toast', { hasText: 'Save failed: io_error: disk full' }).waitFor(WAIT);
    assert.ok(await page.getByRole('button', { name: 'Save rotation/flip to image file' }).isEnabled());
  }));

  it('asks before saving through a link and refuses a link without target', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    await symlink(join(folder, 'c.png'), join(folder, 'd-link.png'));
    const { page, route, bridge } = await run.mainPage();
    route.answer(
      (c) => c.cmd === 'scan_folder',
      (_call, frame, deliver) => {
        for (const e of frame.value ?? []) if (e.filename === 'a.png') Object.assign(e, { is_symlink: true, symlink_target_path: null });
        deliver(frame);
      },
    );
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'a.png').and(page.locator('.active')).waitFor(WAIT);
    await until(async () => reddish(await canvasColourAtCentre(page)), 'a.png drawn');
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    // A link whose target cannot be resolved is never saved: the button says why.
    assert.ok(await page.getByRole('button', { name: 'Cannot save because the symlink target cannot be resolved' }).isDisabled());

    let asked = '';
    page.on('dialog', (dialog) => {
      asked = dialog.message();
      void dialog.dismiss();
    });
    await rowOf(page, 'd-link.png').click();
    await until(async () => bluish(await canvasColourAtCentre(page)), 'the link drawn');
    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await page.getByRole('button', { name: 'Save rotation/flip to image file' }).click();
    await until(async () => asked !== '', 'the confirmation');
    assert.match(asked, /Save to symlink target\?/);
    assert.ok(asked.includes(join(folder, 'c.png')), asked);
    assert.equal(bridge.answered.filter((e) => e.cmd === 'save_image_transform').length, 0);
  }));

  it('keeps at most three thumbnail requests in flight while stepping fast', T, run.logged(async () => {
    const folder = join(run.folders.root, 'many');
    await mkdir(folder);
    for (let i = 0; i < 30; i += 1) await writeFile(join(folder, `p${String(i).padStart(2, '0')}.png`), pngBytes(8, 8, red));
    const { page, route } = await run.mainPage();
    const heldAnswers = [];
    route.answer((c) => c.cmd.startsWith('get_thumbnail'), (_call, frame, deliver) => heldAnswers.push(() => deliver(frame)));
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'p00.png').waitFor(WAIT);
    await page.locator('.browse-canvas').hover();
    for (let i = 0; i < 15; i += 1) await page.keyboard.press('ArrowDown');
    await rowOf(page, 'p15.png').and(page.locator('.active')).waitFor(WAIT);
    await until(async () => heldAnswers.length === 3, 'three held thumbnail answers');
    assert.equal(route.peakThumbnails, 3);
    // Released answers free their slots for the newest position's thumbnails.
    for (let round = 0; round < 4; round += 1) {
      for (const deliver of heldAnswers.splice(0)) deliver();
      await until(async () => heldAnswers.length > 0 || (await page.locator('.row-thumb img').count()) === 30, 'more requests');
    }
    assert.equal(route.peakThumbnails, 3);
  }));

  it('opens a sub-folder chosen in the folder-name popover', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const sub = join(folder, 'inner');
    await mkdir(sub);
    await writeFile(join(sub, 'z.png'), pngBytes(20, 20, blue));
    const { page, route, bridge, problems } = await run.mainPage();
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'a.png').waitFor(WAIT);
    await page.locator('.directory-button').click();
    await page.locator('.directory-row', { hasText: 'inner' }).click();
    await rowOf(page, 'z.png').waitFor(WAIT);
    await bridge.waitFor((e) => e.cmd === 'add_history' && e.args.folder === sub && e.ok, { what: 'the sub-folder recorded' });
    assert.equal(await page.locator('.directory-name').textContent(), 'inner');
    assert.equal(await page.locator('.image-list-status').textContent(), '1 items');
    // The popover stays open on the folder it opened, which has no sub-folders of its own.
    await page.locator('.directory-popover .directory-empty', { hasText: 'No subfolders' }).waitFor(WAIT);
    assert.deepEqual(problems, []);
  }));

  it('builds only the rows near the view of a long folder; stepping, search, sort and the current row keep working', T, run.logged(async () => {
    const COUNT = 1500;
    const folder = join(run.folders.root, 'long');
    await mkdir(folder);
    const name = (i) => `p${String(i).padStart(4, '0')}.png`;
    const png = pngBytes(8, 8, red);
    for (let i = 0; i < COUNT; i += 1) {
      const path = join(folder, name(i));
      await writeFile(path, png);
      // Later names are newer: "modified" order is the natural order reversed.
      await utimes(path, 1_700_000_000 + i, 1_700_000_000 + i);
    }
    const { page, route, bridge, problems } = await run.mainPage();
    const rows = page.locator('.browse-image-row');
    const fewRows = async () => {
      const n = await rows.count();
      assert.ok(n > 0 && n < 40, `${n} rows in the page`);
    };
    // The active row lies within the list's visible part.
    const activeInView = async (file) => {
      await rowOf(page, file).and(page.locator('.active')).waitFor(WAIT);
      await until(async () => page.evaluate((f) => {
        const list = document.querySelector('.image-list').getBoundingClientRect();
        const row = document.querySelector(`.browse-image-row[data-path$="/${f}"]`).getBoundingClientRect();
        return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
      }, file), `${file} scrolled into view`);
    };
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await until(async () => (await page.locator('.image-list-status').textContent()) === `${COUNT} items`, 'the folder listed');
    await fewRows();
    await rowOf(page, name(0)).locator('.row-thumb img').waitFor(WAIT);

    // The keys step over rows that did not exist a moment ago, and the list follows.
    await page.locator('.browse-canvas').hover();
    for (let i = 0; i < 25; i += 1) await page.keyboard.press('ArrowDown');
    await activeInView(name(25));
    await fewRows();

    // Scrolled to the end: the last rows are built and get their thumbnails and metadata.
    await page.locator('.image-list').evaluate((list) => (list.scrollTop = list.scrollHeight));
    await rowOf(page, name(COUNT - 1)).locator('.row-thumb img').waitFor(WAIT);
    await until(async () => (await rowOf(page, name(COUNT - 1)).locator('.row-detail-line').textContent()).includes('8 × 8'), 'last row metadata');
    await fewRows();
    await rowOf(page, name(COUNT - 1)).click();
    assert.equal(await page.locator('.page-indicator').textContent(), `${COUNT}/${COUNT}`);

    // Search over all entries: p14xx are a hundred, the first selected and shown at the top.
    await page.getByRole('textbox', { name: 'Search files...' }).fill('p14');
    await until(async () => (await page.locator('.image-list-status').textContent()) === `100/${COUNT} items`, 'filter applied');
    await activeInView(name(1400));
    await fewRows();
    await page.getByRole('textbox', { name: 'Search files...' }).fill('');
    await until(async () => (await page.locator('.image-list-status').textContent()) === `${COUNT} items`, 'filter cleared');

    // Sort by date: the newest, the last name, comes first; the keys go on from there.
    await page.getByRole('button', { name: 'Sort', exact: true }).click();
    await page.locator('.sort-dropdown button', { hasText: 'Modified' }).click();
    await activeInView(name(COUNT - 1));
    await page.locator('.browse-canvas').hover();
    await page.keyboard.press('ArrowDown');
    await activeInView(name(COUNT - 2));
    await fewRows();

    // Thumbnails were asked for the rows shown, not for the whole folder.
    const asked = bridge.answered.filter((e) => e.cmd === 'get_thumbnail_path').length;
    assert.ok(asked < 300, `${asked} thumbnail requests`);
    await screenshot(page, 'browse-long-folder');
    assert.deepEqual(problems, []);
  }));

  it('shows the access error of a refused folder with a way to choose it again', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route } = await run.mainPage();
    route.reply((c) => c.cmd === 'scan_tree_children', () => ({ ok: false, error: `permission_denied: ${folder}` }));
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await rowOf(page, 'a.png').waitFor(WAIT);
    await page.locator('.directory-button').click();
    await page.locator('.directory-error', { hasText: 'Access to this folder is required.' }).waitFor(WAIT);
    assert.equal(await page.locator('.directory-recovery-button').textContent(), 'Choose and allow folder');
    await screenshot(page, 'browse-folder-refused');
  }));

  it('fetches thumbnails as data URLs when the cache is off', T, run.logged(async () => {
    const folder = await pictureFolder(run.folders.root);
    const { page, route, bridge } = await run.mainPage();
    route.answer(
      (c) => c.cmd === 'load_app_state',
      (_call, frame, deliver) => deliver({ ...frame, value: { ...frame.value, thumbnail_cache_enabled: false } }),
    );
    await page.reload();
    await page.clock.resume();
    route.dialogAnswers(folder);
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await bridge.waitFor((e) => e.cmd === 'get_thumbnail_data_url' && e.ok, { what: 'data-url thumbnail' });
    assert.equal(bridge.answered.filter((e) => e.cmd === 'get_thumbnail_path' && e.args.path.startsWith(folder)).length, 0);
    await page.locator('.row-thumb img').first().waitFor(WAIT);
  }));
});
