import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { pngBytes } from '../../common/png.mjs';
import { screenshot } from '../harness.mjs';
import { acceptConsent, followCreatedWindows, pauseClock, routeBridge, runClock, until, useRealCore } from './bridge.mjs';

const T = { timeout: 120000 };
const WAIT = { timeout: 20000 };
const colour = (r, g, b) => () => [r, g, b];

// Pictures made for the flows; sizes differ so each tile has its own pan limit.
async function pictures(root) {
  const folder = join(root, 'board');
  await mkdir(folder, { recursive: true });
  const sizes = { 'wide.png': [240, 60], 'square.png': [120, 120], 'tall.png': [60, 200], 'held.png': [100, 100] };
  for (const [name, [w, h]] of Object.entries(sizes)) await writeFile(join(folder, name), pngBytes(w, h, colour(200, 40, 40)));
  const ten = join(root, 'ten');
  await mkdir(ten, { recursive: true });
  for (let i = 0; i < 10; i += 1) await writeFile(join(ten, `f${i}.png`), pngBytes(20, 20, colour(40, 40, 200)));
  return { folder, ten, path: (name) => join(folder, name) };
}

// Holds every picture request whose path ends with one of the names until released.
async function holdPictures(page, names) {
  const waiting = [];
  let released = false;
  await page.route(
    (url) => url.pathname === '/asset' && names.some((n) => (url.searchParams.get('path') ?? '').endsWith(`/${n}`)),
    (route) => (released ? route.continue() : waiting.push(route)),
  );
  return async () => {
    released = true;
    for (const route of waiting.splice(0)) await route.continue();
  };
}

const tiles = (page) => page.locator('.board-tile');
const tile = (page, name) => page.locator('.board-tile', { has: page.locator('.board-tile-name', { hasText: name }) });
const views = (page) =>
  page.$$eval('.board-tile', (nodes) =>
    nodes.map((n) => ({
      name: n.querySelector('.board-tile-name').textContent,
      status: n.dataset.status,
      zoom: Number(n.dataset.zoom),
      panX: Number(n.dataset.panX),
      body: { width: n.querySelector('.board-tile-body').clientWidth, height: n.querySelector('.board-tile-body').clientHeight },
    })),
  );
// Frames drawn: the board redraws on its own schedule, so flows wait on what they can see.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('Free Compare against the real core', () => {
  const run = useRealCore();

  describe('the board', () => {
    // The main page on the Free Compare tab, consent given, real timers unless a flow pauses them.
    const boardPage = () => run.mainPage({ tab: 'Free Compare' });

    async function addByDialog(page, route, paths) {
      route.dialogAnswers(paths);
      await page.getByRole('button', { name: 'Add images' }).first().click();
    }

    it('takes a drop of two images and a folder of ten as nine tiles, the dropped two first', T, run.logged(async () => {
      const pics = await pictures(run.folders.root);
      const { page, route, problems } = await boardPage();
      assert.equal(await page.locator('.free-compare-count').textContent(), '0/9');
      const box = await page.locator('.free-compare-canvas').boundingBox();
      route.event('shell:drag-drop', {
        paths: [pics.path('wide.png'), pics.path('square.png'), pics.ten],
        position: { x: box.x + box.width / 2, y: box.y + box.height / 2 },
      });
      await until(async () => (await tiles(page).count()) === 9, 'nine tiles');
      await page.getByRole('status').filter({ hasText: 'Free Compare supports up to 9 images.' }).waitFor(WAIT);
      await until(async () => (await views(page)).every((v) => v.status === 'ready'), 'every tile ready');
      const names = (await views(page)).map((v) => v.name);
      assert.deepEqual(names.slice(0, 2), ['wide.png', 'square.png']);
      assert.ok(names.slice(2).every((n) => /^f\d\.png$/.test(n)), names.join(','));
      assert.equal(await page.locator('.free-compare-count').textContent(), '9/9');
      const grid = page.locator('.free-compare-grid');
      assert.deepEqual([await grid.getAttribute('data-columns'), await grid.getAttribute('data-rows')], ['3', '3']);
      await screenshot(page, 'free-compare-nine');
      assert.deepEqual(problems, []);
    }));

    it('pans every ready tile with sync pan up to its own limit, the held one not at all; the wheel zooms nothing', T, run.logged(async () => {
      const pics = await pictures(run.folders.root);
      const { page, route } = await boardPage();
      const release = await holdPictures(page, ['held.png']);
      await addByDialog(page, route, ['wide.png', 'square.png', 'tall.png', 'held.png'].map(pics.path));
      await until(async () => (await page.locator('.board-scale-badge').allTextContents()).filter((t) => t !== '100%').length === 3, 'three pictures drawn');
      for (let i = 0; i < 3; i += 1) await page.getByRole('button', { name: 'Zoom all in' }).click();
      await until(async () => (await views(page)).filter((v) => v.zoom > 1.5).length === 3, 'three loaded tiles zoomed');
      await page.getByRole('button', { name: 'Sync pan: drag any image to move all images together' }).click();
      await page.getByRole('status').filter({ hasText: 'Sync pan is on' }).waitFor(WAIT);

      const start = await tile(page, 'square.png').locator('canvas').boundingBox();
      const cx = start.x + start.width / 2;
      const cy = start.y + start.height / 2;
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      for (let step = 1; step <= 5; step += 1) await page.mouse.move(cx + step * 10, cy);
      await page.mouse.up();
      await frames(page);

      const natural = { 'wide.png': [240, 60], 'square.png': [120, 120], 'tall.png': [60, 200] };
      for (const v of await views(page)) {
        if (v.name === 'held.png') {
          assert.equal(v.panX, 0, 'the tile without its picture stays');
          continue;
        }
        const [w, h] = natural[v.name];
        const fit = Math.min(Math.max(1, v.body.width - 18) / w, Math.max(1, v.body.height - 18) / h);
        const limit = Math.max(0, (w * fit * v.zoom - v.body.width) / 2);
        assert.ok(Math.abs(v.panX - Math.min(50, limit)) < 0.01, `${v.name}: pan ${v.panX}, limit ${limit}`);
      }
      const loaded = (await views(page)).filter((v) => v.name !== 'held.png').map((v) => v.panX);
      assert.ok(loaded.includes(50) && loaded.some((x) => x < 50), `followed and stopped: ${loaded.join(',')}`);

      const before = (await views(page)).map((v) => v.zoom);
      await page.mouse.move(cx, cy);
      await page.mouse.wheel(0, -300);
      await frames(page);
      assert.deepEqual((await views(page)).map((v) => v.zoom), before);
      await release();
    }));

    it('leaves tiles at fit when "Show all at 1:1" comes while their identity or picture is held', T, run.logged(async () => {
      const pics = await pictures(run.folders.root);
      const { page, route } = await boardPage();
      const releasePicture = await holdPictures(page, ['wide.png']);
      const releaseIdentity = route.hold((c) => c.cmd === 'get_file_identity' && c.args.path.endsWith('/square.png'));
      await addByDialog(page, route, ['wide.png', 'square.png', 'tall.png'].map(pics.path));
      await until(async () => (await tile(page, 'tall.png').locator('.board-scale-badge').textContent()) !== '100%', 'tall.png drawn');
      assert.deepEqual((await views(page)).map((v) => v.status), ['ready', 'loading', 'ready']);
      await page.getByRole('button', { name: 'Show all at 1:1' }).click();
      await until(async () => (await views(page)).find((v) => v.name === 'tall.png').zoom !== 1, 'the loaded tile at 1:1');
      await releasePicture();
      releaseIdentity();
      for (const name of ['wide.png', 'square.png']) {
        await until(async () => (await tile(page, name).locator('.board-scale-badge').textContent()) !== '100%', `${name} drawn`);
      }
      await frames(page);
      assert.deepEqual((await views(page)).map((v) => v.zoom === 1), [true, true, false]);
    }));

    it('shows a missing file as its own error and clears only when the user agrees', T, run.logged(async () => {
      const pics = await pictures(run.folders.root);
      const { page, route } = await boardPage();
      await addByDialog(page, route, [pics.path('square.png'), join(pics.folder, 'x.png')]);
      await tile(page, 'x.png').getByText('Failed to load x.png.').waitFor(WAIT);
      await until(async () => (await views(page)).find((v) => v.name === 'square.png')?.status === 'ready', 'square ready');

      const answers = [false, true];
      const asked = [];
      page.on('dialog', (dialog) => {
        asked.push(dialog.message());
        void (answers.shift() ? dialog.accept() : dialog.dismiss());
      });
      await page.getByRole('button', { name: 'Clear' }).click();
      await until(async () => asked.length === 1, 'the first question');
      assert.equal(await tiles(page).count(), 2);
      await page.getByRole('button', { name: 'Clear' }).click();
      await until(async () => (await tiles(page).count()) === 0, 'an empty board');
      assert.deepEqual(asked, ['Clear all images in Free Compare?', 'Clear all images in Free Compare?']);
      await page.getByText('Click to add images to Free Compare').waitFor(WAIT);
    }));

    it('opens one tile full screen with the ready tiles at its index; the tile tool bar hides after 1800 ms', T, run.logged(async () => {
      const pics = await pictures(run.folders.root);
      const { page, route } = await boardPage();
      await page.evaluate(() => {
        window.__opened = [];
        window.__visteloSetViewerOpener(async (session, target) => void window.__opened.push({ session, label: target.label }));
      });
      await addByDialog(page, route, ['wide.png', 'square.png', 'tall.png'].map(pics.path));
      await until(async () => (await page.locator('.board-scale-badge').allTextContents()).filter((t) => t !== '100%').length === 3, 'three pictures drawn');
      // The tool bar answers the pointer only over a ready tile; the badge may show the scale first.
      await until(async () => (await page.locator('.board-tile:not([data-status="ready"])').count()) === 0, 'tiles ready');

      await pauseClock(page);
      const body = tile(page, 'square.png').locator('.board-tile-body');
      const bar = tile(page, 'square.png').getByRole('toolbar', { name: 'Image controls' });
      const box = await body.boundingBox();
      await page.mouse.move(box.x + 20, box.y + 20);
      await page.mouse.move(box.x + 24, box.y + 22);
      await bar.waitFor({ state: 'visible', ...WAIT });
      await runClock(page, 1799);
      assert.ok(await bar.isVisible());
      await runClock(page, 1);
      await bar.waitFor({ state: 'hidden', ...WAIT });

      await page.mouse.move(box.x + 30, box.y + 30);
      await bar.getByRole('button', { name: 'Fullscreen current image' }).click();
      await until(() => page.evaluate(() => window.__opened.length === 1), 'the viewer opened');
      const [opened] = await page.evaluate(() => window.__opened);
      assert.equal(opened.label, 'fullscreen-viewer');
      assert.equal(opened.session.currentIndex, 1);
      assert.equal(opened.session.simple, true);
      assert.deepEqual(opened.session.images.map((i) => i.filename), ['wide.png', 'square.png', 'tall.png']);

      await page.getByRole('button', { name: 'Fullscreen compare all images' }).click();
      await until(() => page.evaluate(() => window.__opened.length === 2), 'the multi viewer opened');
      const all = (await page.evaluate(() => window.__opened))[1];
      assert.equal(all.label, 'multi-fullscreen-viewer');
      assert.deepEqual(all.session.items.map((i) => i.filename), ['wide.png', 'square.png', 'tall.png']);
    }));
  });

  describe('the multi-image full-screen viewer', () => {
    // The viewer page as its window shows it; its own window operations are answered here.
    async function viewerPage({ width = 1180, session = null } = {}) {
      const page = await run.browser.context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
      await page.setViewportSize({ width, height: 720 });
      const route = await routeBridge(page);
      route.reply((c) => c.cmd.startsWith('shell:window|'), () => ({ ok: true, value: null }));
      route.reply((c) => c.cmd === 'exit_if_no_visible_content_windows', () => ({ ok: true, value: null }));
      const url = new URL(run.core.url);
      url.searchParams.set('view', 'multi-fullscreen');
      url.searchParams.set('ipcLabel', 'multi-fullscreen-viewer');
      if (session) {
        await page.goto(run.core.url);
        await page.evaluate((text) => localStorage.setItem('vistelo.multiFullscreen.session', text), JSON.stringify(session));
      }
      await page.goto(url.href);
      await page.clock.resume();
      return { page, route, problems };
    }

    const sessionOf = async (count) => {
      const folder = join(run.folders.root, 'viewer');
      await mkdir(folder, { recursive: true });
      const items = [];
      for (let i = 0; i < count; i += 1) {
        const path = join(folder, `v${i}.png`);
        await writeFile(path, pngBytes(400, 300, colour(30 + i * 20, 120, 60)));
        items.push({ id: `id${i}`, path, filename: `v${i}.png`, content_signature: '' });
      }
      return { items };
    };
    const shapeOf = async (page) => {
      const grid = page.locator('.multi-fullscreen-grid');
      return `${await grid.getAttribute('data-columns')}x${await grid.getAttribute('data-rows')}`;
    };

    it('shows nine of twelve in 3 x 3, and two columns below 720 px', T, async () => {
      const session = await sessionOf(12);
      const wide = await viewerPage({ session });
      await until(async () => (await wide.page.locator('.multi-fullscreen-tile').count()) === 9, 'nine tiles');
      assert.equal(await shapeOf(wide.page), '3x3');
      await screenshot(wide.page, 'multi-fullscreen-nine');
      const narrow = await viewerPage({ width: 700, session });
      await until(async () => (await narrow.page.locator('.multi-fullscreen-tile').count()) === 9, 'nine narrow tiles');
      assert.equal(await shapeOf(narrow.page), '2x5');
      assert.deepEqual([...wide.problems, ...narrow.problems], []);
    });

    it('shows "Loading..." without a session and takes the one sent to it', T, async () => {
      const { page, route } = await viewerPage();
      await page.getByText('Loading...').waitFor(WAIT);
      await until(() => route.calls.some((c) => c.cmd === 'shell:window|show'), 'the window shown');
      await until(async () => {
        route.event('multi-fullscreen:session', await sessionOf(2));
        return (await page.locator('.multi-fullscreen-tile').count()) === 2;
      }, 'two tiles from the event');
      assert.equal(await shapeOf(page), '2x1');
    });

    it('opens from the board through the real opener, zooms five steps of 1.12, hides its tool bar after 1700 ms, and on Escape asks for the exit check before closing', T, async () => {
      const page = await run.browser.context.newPage();
      const route = await routeBridge(page);
      const windows = followCreatedWindows(page, run.core);
      await page.goto(run.core.url);
      await page.clock.resume();
      await acceptConsent(page);
      await page.getByRole('tab', { name: 'Free Compare' }).click();
      const session = await sessionOf(2);
      route.dialogAnswers(session.items.map((i) => i.path));
      await page.getByRole('button', { name: 'Add images' }).first().click();
      // Both tiles, or the viewer opens on the one that came first.
      await until(async () => (await page.locator('.board-scale-badge').allTextContents()).filter((t) => t !== '100%').length === 2, 'two pictures drawn');

      const viewerCalls = [];
      run.browser.context.on('page', (created) => created.on('websocket', (socket) => {
        socket.on('framesent', ({ payload }) => viewerCalls.push(JSON.parse(String(payload)).cmd));
      }));
      await page.getByRole('button', { name: 'Fullscreen compare all images' }).click();
      const viewer = await windows.page('multi-fullscreen-viewer');
      const tileNode = viewer.locator('.multi-fullscreen-tile').first();
      await until(async () => (await viewer.locator('.multi-fullscreen-tile').count()) === 2, 'two tiles in the viewer');
      await until(async () => (await tileNode.getAttribute('data-loaded')) === 'true', 'picture loaded');
      await until(() => viewerCalls.includes('shell:window|set_fullscreen'), 'the window switched to full screen');

      const bar = viewer.getByRole('toolbar', { name: 'Fullscreen compare all images' });
      await pauseClock(viewer);
      await viewer.mouse.move(400, 300);
      await viewer.mouse.move(410, 300);
      for (let i = 0; i < 5; i += 1) await bar.getByRole('button', { name: 'Zoom all in' }).click();
      await until(async () => Math.abs(Number(await tileNode.getAttribute('data-zoom')) - 1.12 ** 5) < 1e-9, 'zoom 1.12^5');
      assert.ok(await bar.evaluate((el) => el.classList.contains('shown')));
      await runClock(viewer, 1699);
      assert.ok(await bar.evaluate((el) => el.classList.contains('shown')));
      await runClock(viewer, 1);
      await until(() => bar.evaluate((el) => !el.classList.contains('shown')), 'tool bar hidden');
      assert.ok(await viewer.locator('.multi-fullscreen').evaluate((el) => el.classList.contains('cursor-hidden')));
      assert.equal(viewerCalls.filter((c) => c === 'shell:window|set_cursor_visible').length > 0, true);
      await viewer.mouse.move(420, 310);
      await until(() => bar.evaluate((el) => el.classList.contains('shown')), 'tool bar back');

      viewerCalls.length = 0;
      await viewer.keyboard.press('Escape');
      await until(() => viewer.isClosed(), 'the viewer closed');
      const order = viewerCalls.filter((c) => c === 'exit_if_no_visible_content_windows' || c === 'shell:window|close');
      assert.deepEqual(order, ['exit_if_no_visible_content_windows', 'shell:window|close']);
    });
  });
});
