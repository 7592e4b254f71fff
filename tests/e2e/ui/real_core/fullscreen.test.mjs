import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { pngBytes } from '../../common/png.mjs';
import { screenshot } from '../harness.mjs';
import { followCreatedWindows, runClock, useRealCore } from './bridge.mjs';

const T = { timeout: 120000 };
const WAIT = { timeout: 20000 };
const VIEWER = 'fullscreen-viewer';
const NAMES = ['a.png', 'b.png', 'c.png', 'd.png', 'e.png'];

// Five small PNGs of different colours.
async function fiveImages(root) {
  const folder = join(root, 'five');
  await mkdir(folder, { recursive: true });
  const colours = [[220, 30, 30], [30, 180, 30], [30, 60, 220], [220, 220, 30], [200, 30, 200]];
  await Promise.all(NAMES.map((name, i) => writeFile(join(folder, name), pngBytes(40, 30, () => colours[i]))));
  return folder;
}

// Waits, bounded, until the probe holds, moving the faked clock a frame at a time so animation
// frames and short timers run; the bridge itself answers in real time.
async function until(page, probe, what) {
  const deadline = Date.now() + WAIT.timeout;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await runClock(page, 16);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// The page's calls and the events it receives, by name, from its bridge socket.
function traffic(page) {
  const calls = [];
  const events = [];
  page.on('websocket', (socket) => {
    if (!new URL(socket.url()).pathname.endsWith('/ipc')) return;
    socket.on('framesent', ({ payload }) => calls.push(JSON.parse(String(payload))));
    socket.on('framereceived', ({ payload }) => {
      const frame = JSON.parse(String(payload));
      if (frame.event !== undefined) events.push(frame);
    });
  });
  return {
    calls,
    events,
    named: (cmd) => calls.filter((c) => c.cmd === cmd),
    emitted: (event) => calls.filter((c) => c.cmd === 'shell:event|emit_to' && c.args.event === event),
  };
}

describe('the full-screen viewer against the real core', () => {
  const run = useRealCore();

  // Browse past the consent, with the folder dialog answered by the given folder.
  async function browseOn(folder) {
    const page = await run.browser.context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
    await page.routeWebSocket(/\/ipc/, (ws) => {
      const server = ws.connectToServer();
      server.onMessage((text) => ws.send(text));
      ws.onMessage((text) => {
        const frame = JSON.parse(String(text));
        if (frame.cmd === 'shell:dialog|open') ws.send(JSON.stringify({ id: frame.id, ok: true, value: folder }));
        else server.send(text);
      });
    });
    const main = traffic(page);
    const viewers = [];
    // A viewer page loads once its opener's live hand-over went out (each opening sends two), so
    // it always starts from the stored session: one that reached it listening would add a report
    // of the same index and triple that these flows would count.
    const handedOver = async () => {
      const deadline = Date.now() + WAIT.timeout;
      while (main.emitted('fullscreen:session').length % 2 !== 0 && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    };
    const windows = followCreatedWindows(page, run.core, {
      prepare: async (created) => {
        viewers.push(traffic(created));
        await handedOver();
      },
    });
    await page.goto(run.core.url);
    await until(page, () => page.locator('.legal-consent-modal').isVisible(), 'the consent');
    await page.locator('#legal-consent-confirm').check(WAIT);
    await page.locator('.legal-consent-primary').click(WAIT);
    await until(page, async () => (await page.locator('.legal-consent-backdrop').count()) === 0, 'consent given');
    // The traffic of the latest viewer page, recorded from before it loaded.
    const viewerTraffic = () => viewers.at(-1);
    return { page, problems, main, windows, viewerTraffic };
  }

  async function openFolder(page) {
    await page.getByRole('button', { name: 'Open folder' }).first().click();
    await until(page, async () => (await page.locator('.page-indicator').textContent()) === '1/5', 'the folder open');
  }

  it('opens from Browse on the current image, steps to image 4 and exits back to it once', T, run.logged(async () => {
    const folder = await fiveImages(run.folders.root);
    const { page, main, windows, problems, viewerTraffic } = await browseOn(folder);
    await openFolder(page);
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    const viewer = await windows.page(VIEWER);
    const shown = viewerTraffic();
    // Opening: destroyed first, created hidden at the no-monitor rectangle, placed again.
    // (No viewer yet: the destroy fails and a close is tried, which fails too.)
    const ops = main.calls.map((c) => c.cmd).filter((c) => /window\|(destroy|close|create|set_position|set_size)/.test(c));
    assert.deepEqual(ops, ['shell:window|destroy', 'shell:window|close', 'shell:window|create', 'shell:window|set_position', 'shell:window|set_size']);
    const create = main.named('shell:window|create')[0].args;
    assert.equal(create.visible, false);
    assert.equal(create.decorations, false);
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '1/5', 'the session applied');
    await until(viewer, async () => shown.named('shell:window|set_fullscreen').length === 1, 'full screen');
    // Stored before the page loaded: applied without a report.
    assert.equal(shown.emitted('fullscreen:index').length, 0);
    for (let i = 0; i < 3; i += 1) await viewer.keyboard.press('ArrowRight');
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '4/5', 'image 4');
    await until(viewer, async () => shown.emitted('fullscreen:index').length === 3, 'three index reports');
    await screenshot(viewer, 'fullscreen-viewer');
    const before = shown.emitted('fullscreen:index').length;
    await viewer.keyboard.press('Escape');
    await viewer.keyboard.press('Escape').catch(() => {});
    await until(page, async () => !windows.isOpen(VIEWER), 'the viewer closed');
    const exits = shown.calls.filter((c) => c.cmd === 'exit_if_no_visible_content_windows' || c.cmd === 'shell:window|close');
    assert.deepEqual(exits.map((c) => c.cmd), ['exit_if_no_visible_content_windows', 'shell:window|close']);
    assert.equal(shown.emitted('fullscreen:index').length - before, 1);
    await until(page, async () => (await page.locator('.page-indicator').textContent()) === '4/5', 'Browse on image 4');
    await until(page, async () => main.named('set_folder_position').some((c) => c.args.filename === 'd.png'), 'd.png remembered');
    assert.deepEqual(problems, []);
  }));

  it('replaces an open viewer and applies a live session with a report', T, run.logged(async () => {
    const folder = await fiveImages(run.folders.root);
    const { page, main, windows, viewerTraffic } = await browseOn(folder);
    await openFolder(page);
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    const first = await windows.page(VIEWER);
    const shown = viewerTraffic();
    await until(first, async () => (await first.locator('.fullscreen-page').textContent()) === '1/5', 'first viewer');
    main.calls.length = 0;
    await page.getByRole('button', { name: 'Next image, or press Right Arrow' }).click();
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    await until(page, async () => main.emitted('fullscreen:session').length === 2, 'the second opening');
    const ops = main.calls.map((c) => c.cmd).filter((c) => /window\|(destroy|create)|event\|emit_to/.test(c));
    assert.deepEqual(ops, ['shell:event|emit_to', 'shell:window|destroy', 'shell:window|create', 'shell:event|emit_to']);
    // The live hand-over reached the old page before it went, and it reported back.
    assert.ok(shown.emitted('fullscreen:index').length >= 1);
    let second;
    await until(page, async () => (second = await windows.page(VIEWER)) !== first, 'the new viewer page');
    assert.ok(first.isClosed());
    await until(second, async () => (await second.locator('.fullscreen-page').textContent()) === '2/5', 'second viewer on image 2');
  }));

  it('hides the controls and the cursor after 1700 ms without the pointer, not while it rests on the bar', T, run.logged(async () => {
    const folder = await fiveImages(run.folders.root);
    const { page, windows, viewerTraffic } = await browseOn(folder);
    await openFolder(page);
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    const viewer = await windows.page(VIEWER);
    const shown = viewerTraffic();
    const root = viewer.locator('.fullscreen-viewer');
    await until(viewer, async () => shown.named('shell:window|set_fullscreen').length === 1, 'full screen');
    // The start sequence ends a few frames after full screen, hiding the controls.
    await runClock(viewer, 200);
    assert.doesNotMatch(await root.getAttribute('class'), /controls-visible/);
    await viewer.mouse.move(100, 100);
    await viewer.mouse.move(120, 110);
    assert.match(await root.getAttribute('class'), /controls-visible/);
    const cursorCalls = () => shown.named('shell:window|set_cursor_visible').map((c) => c.args.visible);
    const before = cursorCalls().length;
    await runClock(viewer, 1600);
    assert.match(await root.getAttribute('class'), /controls-visible/);
    await runClock(viewer, 150);
    assert.doesNotMatch(await root.getAttribute('class'), /controls-visible/);
    assert.match(await root.getAttribute('class'), /cursor-hidden/);
    await until(viewer, async () => cursorCalls().length === before + 1, 'one cursor call');
    assert.equal(cursorCalls().at(-1), false);
    await viewer.locator('.fullscreen-page').hover({ force: true }).catch(() => {});
    await viewer.locator('.fullscreen-controls').hover({ force: true });
    await runClock(viewer, 5000);
    assert.match(await root.getAttribute('class'), /controls-visible/);
  }));

  it('stops an auto run at the last image, reports manual once, and Browse follows', T, run.logged(async () => {
    const folder = await fiveImages(run.folders.root);
    const { page, windows, viewerTraffic } = await browseOn(folder);
    await openFolder(page);
    for (let i = 0; i < 3; i += 1) await page.getByRole('button', { name: 'Next image, or press Right Arrow' }).click();
    await page.getByRole('button', { name: /Manual playback/ }).click();
    await page.locator('.playback-popup .playback-mode', { hasText: 'Auto' }).click();
    await page.getByRole('button', { name: 'Pause playback, or press Space' }).waitFor(WAIT);
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    const viewer = await windows.page(VIEWER);
    const shown = viewerTraffic();
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '4/5', 'viewer on 4');
    await until(viewer, async () => shown.named('shell:window|set_fullscreen').length === 1, 'full screen');
    await runClock(viewer, 3000);
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '5/5', 'viewer on 5');
    await runClock(viewer, 3000);
    await until(viewer, async () => shown.emitted('fullscreen:playback').length === 1, 'one triple');
    assert.deepEqual(shown.emitted('fullscreen:playback')[0].args.payload, { mode: 'manual', running: false, interval: 3 });
    await until(page, async () => (await page.getByRole('button', { name: /Manual playback/ }).count()) === 1, 'Browse manual');
    assert.equal(await page.locator('.page-indicator').textContent(), '5/5');
  }));

  it('answers nothing to the main window for a simple session, and Space does nothing there', T, run.logged(async () => {
    const page = await run.browser.context.newPage();
    await page.goto(run.core.url);
    const folder = await fiveImages(run.folders.root);
    const images = NAMES.slice(0, 2).map((filename) => ({ path: join(folder, filename), filename, content_signature: filename }));
    await page.evaluate((s) => localStorage.setItem('vistelo.fullscreen.session', JSON.stringify(s)), {
      images, currentIndex: 0, mode: 'manual', running: false, interval: 3, simple: true, pinMaxEdge: 480,
    });
    const viewer = await run.browser.context.newPage();
    const shown = traffic(viewer);
    const address = new URL(run.core.url);
    address.searchParams.set('view', 'fullscreen');
    address.searchParams.set('ipcLabel', VIEWER);
    await viewer.goto(address.href);
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '1/2', 'simple session');
    await until(viewer, async () => shown.named('shell:window|set_fullscreen').length === 1, 'full screen');
    assert.equal(await viewer.locator('.fullscreen-playback-wrapper').count(), 0);
    assert.equal(await viewer.getByRole('button', { name: /playback/i }).count(), 0);
    await viewer.keyboard.press(' ');
    await runClock(viewer, 100);
    assert.equal(await viewer.locator('.fullscreen-page').textContent(), '1/2');
    await viewer.keyboard.press('ArrowRight');
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '2/2', 'next');
    await viewer.keyboard.press('Escape');
    await until(viewer, async () => shown.named('shell:window|close').length === 1 || viewer.isClosed(), 'closed');
    assert.deepEqual(shown.named('shell:event|emit_to').filter((c) => c.args.target === 'main'), []);
  }));

  it('opens on the session after "fullscreen:ready" when the store is full', T, run.logged(async () => {
    const folder = await fiveImages(run.folders.root);
    const { page, windows, viewerTraffic } = await browseOn(folder);
    await openFolder(page);
    // An older session, then the store filled to its quota so the new one cannot be written.
    await page.evaluate(() => {
      localStorage.setItem('vistelo.fullscreen.session', JSON.stringify({ images: [{ path: '/gone/x.png', filename: 'x.png' }] }));
      const chunk = 'x'.repeat(256 * 1024);
      for (let i = 0; ; i += 1) {
        try {
          localStorage.setItem(`filler.${i}`, chunk);
        } catch {
          break;
        }
      }
      for (let size = 128 * 1024; size >= 1; size = Math.floor(size / 2)) {
        try {
          localStorage.setItem(`filler.small.${size}`, 'x'.repeat(size));
        } catch {
          // the next, smaller piece may still fit
        }
      }
    });
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    const viewer = await windows.page(VIEWER);
    await until(viewer, async () => (await viewer.locator('.fullscreen-page').textContent()) === '1/5', 'the live session');
    assert.equal(await viewer.locator('.fullscreen-filename').textContent(), 'a.png');
  }));

  it('plays Browse on a timer: auto shows images 2 to 5 at 3 s then stops, a step restarts the wait, one image ends it', T, run.logged(async () => {
    const folder = await fiveImages(run.folders.root);
    const { page } = await browseOn(folder);
    await openFolder(page);
    const indicator = () => page.locator('.page-indicator').textContent();
    await page.getByRole('button', { name: /Manual playback/ }).click();
    await page.locator('.playback-popup .playback-mode', { hasText: 'Auto' }).click();
    for (const expected of ['2/5', '3/5', '4/5', '5/5']) {
      await runClock(page, 2990);
      assert.notEqual(await indicator(), expected);
      await runClock(page, 10);
      assert.equal(await indicator(), expected);
    }
    await runClock(page, 3000);
    await page.getByRole('button', { name: /Manual playback/ }).waitFor(WAIT);
    assert.equal(await indicator(), '5/5');
    // Loop from the first image: next while playing restarts the full interval.
    await page.getByRole('button', { name: 'Previous image, or press Left Arrow' }).click();
    await page.getByRole('button', { name: /Manual playback/ }).click();
    await page.locator('.playback-popup .playback-mode', { hasText: 'Loop' }).click();
    assert.equal(await indicator(), '4/5');
    await runClock(page, 2000);
    await page.getByRole('button', { name: 'Next image, or press Right Arrow' }).click();
    assert.equal(await indicator(), '5/5');
    await runClock(page, 2500);
    assert.equal(await indicator(), '5/5');
    await runClock(page, 500);
    assert.equal(await indicator(), '1/5');
    // A filter down to one image ends playback and closes the menu.
    await page.getByRole('button', { name: /Loop playback/ }).click();
    assert.equal(await page.locator('.playback-popup').count(), 1);
    await page.getByRole('textbox', { name: 'Search files...' }).fill('c.png');
    await runClock(page, 250);
    await page.getByRole('button', { name: /Manual playback/ }).waitFor(WAIT);
    assert.equal(await page.locator('.playback-popup').count(), 0);
    assert.equal(await indicator(), '1/1');
  }));
});
