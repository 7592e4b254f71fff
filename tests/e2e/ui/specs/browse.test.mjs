import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCEPTED_TERMS } from '../../common/program.mjs';
import { pngBytes } from '../../common/png.mjs';
import { unreachableControls } from '../../common/reach.mjs';
import { advance, openWindow, screenshot, useFakeCore } from '../harness.mjs';

// The machines here are shared and busy: generous limits, no timing assertions.
const T = { timeout: 90000 };

const RED = [220, 30, 30];
const BLUE = [30, 60, 220];
// Red in the top-left quarter only: a quarter turn moves it to the top-right.
const quarter = (w, h) => (x, y) => (x < w / 2 && y < h / 2 ? RED : BLUE);

function entry(folder, filename, extra = {}) {
  return {
    path: `${folder}/${filename}`,
    filename,
    file_size: 1234,
    modified: '2026-08-01 10:00:00',
    modified_unix_nanos: '1',
    content_signature: `${folder}/${filename}#1`,
    is_symlink: false,
    symlink_target_path: null,
    ...extra,
  };
}

const rowOf = (page, name) => page.locator(`.browse-image-row[data-path$="/${name}"]`);
const activeRow = (page) => page.locator('.browse-image-row.active');

// The colour drawn at a point given relative to the canvas centre, in CSS pixels.
async function colourAt(page, dx, dy) {
  return page.evaluate(
    ([x, y]) => {
      const canvas = document.querySelector('.browse-canvas');
      const ratio = canvas.width / canvas.clientWidth;
      const px = Math.round((canvas.clientWidth / 2 + x) * ratio);
      const py = Math.round((canvas.clientHeight / 2 + y) * ratio);
      const d = canvas.getContext('2d').getImageData(px, py, 1, 1).data;
      return [d[0], d[1], d[2]];
    },
    [dx, dy],
  );
}
const isRed = ([r, g, b]) => r > 150 && g < 90 && b < 90;
const isBlue = ([r, , b]) => b > 150 && r < 90;

async function until(check, what, page) {
  for (let i = 0; i < 200; i += 1) {
    if (await check()) return;
    await page.waitForTimeout(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('Browse against the fake core', () => {
  const { core, browser } = useFakeCore();

  // The core's folders: listings, remembered positions and recent folders as the core keeps them.
  function folders(lists, remembered = {}, history = []) {
    core.appState = { ...core.appState, ...ACCEPTED_TERMS };
    for (const list of Object.values(lists)) {
      for (const e of list) core.assets.set(e.path, { body: pngBytes(8, 8, () => BLUE) });
    }
    core.script('scan_folder', ({ folder }) => lists[folder] ?? []);
    core.script('get_folder_position', ({ folder }) => remembered[folder] ?? null);
    core.script('set_folder_position', ({ folder, filename }) => {
      remembered[folder] = filename;
      return null;
    });
    core.script('add_history', ({ folder }) => {
      history.splice(0, history.length, folder, ...history.filter((f) => f !== folder));
      return null;
    });
    core.script('get_history', () => ({ single_folder_history: history.map((folder) => ({ folder })) }));
    return remembered;
  }

  async function openMain() {
    const opened = await openWindow(browser.context, core);
    await opened.page.locator('.browse-workspace').waitFor();
    return opened;
  }

  async function openFolder(page, folder) {
    core.script('shell:dialog|open', { value: folder });
    // The first toolbar button, whatever the interface language calls it.
    await page.locator('.browse-toolbar .toolbar-button').first().click();
  }

  async function openRecent(page, folder) {
    await page.locator('.browse-toolbar .history-button').click();
    await page.locator('.history-item', { hasText: folder }).click();
  }

  it('each folder keeps its own current file when another folder is opened', T, async () => {
    const remembered = folders(
      {
        '/A': ['a.png', 'b.png', 'c.png'].map((name) => entry('/A', name)),
        '/B': ['b.png', 'z.png'].map((name) => entry('/B', name)),
      },
      { '/A': 'c.png' },
      ['/B'],
    );
    const { page, problems } = await openMain();
    await openFolder(page, '/A');
    await rowOf(page, 'c.png').and(activeRow(page)).waitFor();
    await openRecent(page, '/B');
    await page.locator('.browse-image-row.active[data-path="/B/b.png"]').waitFor();
    await openRecent(page, '/A');
    await page.locator('.browse-image-row.active[data-path="/A/c.png"]').waitFor();
    assert.deepEqual(remembered, { '/A': 'c.png', '/B': 'b.png' });
    const written = core.callsOf('set_folder_position').map((c) => `${c.args.folder}:${c.args.filename}`);
    assert.deepEqual(written, ['/A:c.png', '/B:b.png', '/A:c.png']);
    assert.deepEqual(problems, []);
  });

  it('at the window\'s minimum size every toolbar control can be reached, and its menus show whole', T, async () => {
    folders({ '/A': ['a.png', 'b.png', 'c.png'].map((name) => entry('/A', name)) });
    const { page, problems } = await openMain();
    await page.setViewportSize({ width: 800, height: 600 });
    await openFolder(page, '/A');
    await page.locator('.browse-image-row.active[data-path="/A/a.png"]').waitFor();
    const unreachable = await page.evaluate(unreachableControls, '.browse-toolbar');
    assert.deepEqual(unreachable, []);
    await page.getByRole('button', { name: 'Next image, or press Right Arrow' }).click();
    await page.locator('.page-indicator', { hasText: '2/3' }).waitFor();
    // The menus hang below the toolbar, not cut off by its scrolling box.
    const whole = (css) => page.evaluate((selector) => {
      const popup = document.querySelector(selector);
      const r = popup.getBoundingClientRect();
      const corners = [[r.left + 2, r.top + 2], [r.right - 2, r.bottom - 2]];
      return corners.every(([x, y]) => popup.contains(document.elementFromPoint(x, y)));
    }, css);
    await page.locator('.playback-wrapper .toolbar-button').click();
    await page.locator('.playback-popup').waitFor();
    assert.equal(await whole('.playback-popup'), true, 'the playback menu whole');
    await screenshot(page, 'browse-toolbar-minimum-playback');
    await page.getByRole('button', { name: 'Sort', exact: true }).click();
    await page.locator('.sort-dropdown').waitFor();
    assert.equal(await whole('.sort-dropdown'), true, 'the sort menu whole');
    await screenshot(page, 'browse-toolbar-minimum-sort');
    assert.deepEqual(problems, []);
  });

  it('a click on the stage takes the keys from the filter; a step from a clicked row moves the focus with it', T, async () => {
    folders({ '/A': ['a.png', 'b.png', 'c.png'].map((name) => entry('/A', name)) });
    const { page, problems } = await openMain();
    await openFolder(page, '/A');
    await activeRow(page).and(rowOf(page, 'a.png')).waitFor();
    const filter = page.locator('.toolbar-search input');
    await filter.click();
    await page.keyboard.type('png');
    await advance(page, 250);
    await page.locator('.browse-canvas').click();
    await page.keyboard.press('ArrowRight');
    await page.locator('.page-indicator', { hasText: '2/3' }).waitFor();
    assert.equal(await filter.inputValue(), 'png');
    assert.equal(await filter.evaluate((input) => input === document.activeElement), false, 'the filter kept the focus');

    // The row clicked has the focus; after a step the focus is on the row that is current.
    await rowOf(page, 'a.png').click();
    await page.keyboard.press('ArrowRight');
    await activeRow(page).and(rowOf(page, 'b.png')).waitFor();
    const focused = await page.evaluate(() => document.activeElement?.closest('.browse-image-row')?.dataset.path ?? null);
    assert.ok(focused === null || focused === '/A/b.png', `the focus on ${focused} while b.png is current`);
    await screenshot(page, 'browse-focus-after-step');
    assert.deepEqual(problems, []);
  });

  it('a picture still loading shows Loading... over the dimmed previous one, never as the new one', T, async () => {
    folders({ '/P': [entry('/P', 'small.png'), entry('/P', 'large.png')] });
    let release;
    core.assets.set('/P/small.png', { body: pngBytes(40, 20, () => RED) });
    core.assets.set('/P/large.png', { body: pngBytes(40, 20, () => BLUE), gate: new Promise((r) => (release = r)) });
    const { page, problems } = await openMain();
    await openFolder(page, '/P');
    await until(async () => isRed(await colourAt(page, 0, 0)), 'small.png drawn', page);
    assert.equal(await page.locator('.canvas-loading').count(), 0);

    await rowOf(page, 'large.png').click();
    const cue = page.locator('.canvas-loading.over-picture');
    await cue.waitFor();
    assert.equal(await cue.textContent(), 'Loading...');
    // What shows under the new name is not offered as the new picture: no turning, no pin.
    assert.equal(await page.getByRole('button', { name: 'Rotate 90° clockwise' }).isDisabled(), true);
    await advance(page, 500);
    await screenshot(page, 'browse-loading-over-previous');
    release();
    await cue.waitFor({ state: 'detached' });
    await until(async () => isBlue(await colourAt(page, 0, 0)), 'large.png drawn', page);
    assert.deepEqual(problems, []);
  });

  it('a photo opened on its own asks no thumbnails and builds no rows until the image list shows', T, async () => {
    folders({ '/P': ['a.png', 'b.png', 'c.png'].map((name) => entry('/P', name)) });
    core.externalQueue.push('/P/b.png');
    const { page, problems } = await openMain();
    await until(async () => isBlue(await colourAt(page, 0, 0)), 'b.png drawn', page);
    await advance(page, 500);
    const thumbnailAsks = () => core.calls.filter((call) => call.cmd.startsWith('get_thumbnail')).length;
    assert.equal(thumbnailAsks(), 0, core.commandLog().join(','));
    assert.equal(await page.locator('.browse-image-row').count(), 0);
    await page.getByRole('button', { name: 'Expand image list' }).first().click();
    await until(async () => thumbnailAsks() >= 3, 'the rows\' thumbnails asked', page);
    await page.locator('.browse-image-row.active[data-path="/P/b.png"]').waitFor();
    assert.deepEqual(problems, []);
  });

  it('a saved turn stays drawn until the saved file is', T, async () => {
    const lists = { '/T': [entry('/T', 'q.png')] };
    folders(lists);
    core.assets.set('/T/q.png', { body: pngBytes(40, 20, quarter(40, 20)) });
    const { page, problems } = await openMain();
    await openFolder(page, '/T');
    // Offsets inside the picture both ways round: above the centre, left and right of it.
    const left = () => colourAt(page, -30, -30);
    const right = () => colourAt(page, 30, -30);
    await until(async () => isRed(await left()), 'q.png drawn', page);

    await page.getByRole('button', { name: 'Rotate 90° clockwise' }).click();
    await until(async () => isRed(await right()), 'the turn drawn', page);
    // The core turns the file: its reload is held, and the rescan lists the new signature.
    let release;
    const turned = (x, y) => (x >= 10 && y < 20 ? RED : BLUE);
    core.assets.set('/T/q.png', { body: pngBytes(20, 40, turned), gate: new Promise((r) => (release = r)) });
    core.script('save_image_transform', () => {
      lists['/T'] = [entry('/T', 'q.png', { content_signature: 'turned' })];
      return null;
    });
    await page.getByRole('button', { name: 'Save rotation/flip to image file' }).click();
    await core.waitForCall('scan_folder', 2);
    await advance(page, 700);
    assert.ok(isRed(await right()) && isBlue(await left()), 'the turned drawing stays while the saved file loads');
    assert.equal(await page.locator('.canvas-loading').count(), 0);
    release();
    await page.locator('.navigation-toast', { hasText: 'Image saved' }).waitFor();
    await advance(page, 50);
    assert.ok(isRed(await right()) && isBlue(await left()), 'the saved file drawn as it now is');
    assert.deepEqual(problems, []);
  });

  it('Ctrl+1 switches to Browse and is not also Browse\'s own 1', T, async () => {
    folders({ '/K': [entry('/K', 'k.png')] });
    core.assets.set('/K/k.png', { body: pngBytes(40, 20, () => RED) });
    const { page, problems } = await openMain();
    await openFolder(page, '/K');
    await until(async () => isRed(await colourAt(page, 0, 0)), 'k.png drawn', page);
    await advance(page, 50); // the fit after the load
    const zoom = page.locator('.zoom-label');
    const fitted = await zoom.textContent();
    assert.notEqual(fitted, '100%');
    // Only Browse's own 1 gives exactly 100 %.
    await page.keyboard.press('Control+1');
    await advance(page, 50);
    assert.equal(await zoom.textContent(), fitted);
    await page.keyboard.press('Control+2');
    await page.locator('.workspace-tab.active', { hasText: 'Folder Compare' }).waitFor();
    await page.keyboard.press('Control+1');
    await page.locator('.workspace-tab.active', { hasText: 'Browse' }).waitFor();
    // The stage measures itself again once shown; until then it reads as the hidden, empty one.
    await until(async () => (await zoom.textContent()) === fitted, 'the fitted zoom again', page);
    // The plain key still shows the actual size.
    await page.keyboard.press('1');
    await until(async () => (await zoom.textContent()) === '100%', 'actual size', page);
    assert.deepEqual(problems, []);
  });

  it('a file changed today reads "Today" in English and 今天 in both Chinese interfaces', T, async () => {
    const cases = [
      { language: 'en', text: 'Modified Today 09:05' },
      { language: 'zh-Hans', text: '修改时间 今天 09:05' },
      { language: 'zh-Hant', text: '修改時間 今天 09:05' },
    ];
    for (const item of cases) {
      core.reset();
      folders({ '/D': [entry('/D', 'd.png', { modified: '今天 09:05' })] });
      core.appState.language_mode = item.language;
      const { page, problems } = await openMain();
      await openFolder(page, '/D');
      const modified = rowOf(page, 'd.png').locator('.row-modified');
      await modified.waitFor();
      await until(async () => (await modified.textContent()) === item.text, `${item.text}, not ${await modified.textContent()}`, page);
      assert.deepEqual(problems, []);
      await page.close();
    }
  });
});
