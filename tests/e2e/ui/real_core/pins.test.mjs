import assert from 'node:assert/strict';
import { access, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { pngBytes, pngSize } from '../../common/png.mjs';
import { recordBridge, runClock, useRealCore } from './bridge.mjs';

const T = { timeout: 90000 };
const WAIT = { timeout: 20000 };
const exists = (path) => access(path).then(() => true, () => false);

// The page of another window: the bridge names windows by the label in the page address.
function windowUrl(core, label, view, id) {
  const url = new URL(core.pageUrl());
  url.searchParams.set('ipcLabel', label);
  url.searchParams.set('view', view);
  url.searchParams.set('id', id);
  return url.href;
}

describe('pin opening and closing against the real core', () => {
  const run = useRealCore({ context: { deviceScaleFactor: 2 } });

  async function mainPage() {
    const page = await run.browser.context.newPage();
    await page.goto(run.core.pageUrl());
    await page.waitForFunction(() => typeof window.__visteloPinOpener === 'function', null, WAIT);
    return page;
  }

  // Opens the pin's page, waits for its picture, closes it by Escape; answers the calls it made.
  async function closeByEscape(pinId) {
    const page = await run.browser.context.newPage();
    const bridge = recordBridge(page);
    await page.goto(windowUrl(run.core, `pin-${pinId}`, 'pin', pinId));
    // The pages' clocks only move when told: the strip look-up waits 25 ms between tries.
    const started = bridge.waitFor((c) => c.cmd === 'start_pin_controls_monitor', { core: run.core, what: 'the pin started' });
    let done = false;
    started.finally(() => (done = true)).catch(() => undefined);
    while (!done) await runClock(page, 50);
    await started;
    await page.getByRole('button', { name: 'Pinned image window' }).focus();
    await page.keyboard.press('Escape');
    await bridge.waitFor((c) => c.cmd === 'exit_if_no_visible_content_windows', { core: run.core, what: 'the exit check' });
    return { page, bridge };
  }

  it('saves a ratio-2 snapshot at twice its pixels and removes file and record on close', T, async () => {
    const page = await mainPage();
    const session = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px';
      canvas.width = 600;
      canvas.height = 400;
      document.body.append(canvas);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#c83030';
      ctx.fillRect(0, 0, 600, 400);
      return window.__visteloPinOpener().pinSnapshot({
        sourceCanvas: canvas,
        displayRect: { x: -50, y: 0, width: 400, height: 200 },
        sourceKind: 'single',
        sourceTitle: 'red.png',
        options: {},
      });
    });
    await runClock(page, 200);  // the strip is asked for 150 ms after the pin opened
    assert.equal(session.capturedCssWidth, 300);
    assert.deepEqual(await pngSize(session.snapshotPath), { width: 600, height: 400 });
    const key = `vistelo.pin.session.${session.pinId}`;
    assert.ok(await page.evaluate((k) => localStorage.getItem(k) !== null, key));

    const { bridge } = await closeByEscape(session.pinId);
    const deleted = await bridge.waitFor((c) => c.cmd === 'delete_pin_snapshot', { core: run.core });
    assert.deepEqual(deleted.args, { path: session.snapshotPath });
    assert.equal(await exists(session.snapshotPath), false, 'the snapshot file is gone');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), null);
  });

  it("names the user's own file on closing an image pin, and the file stays", T, async () => {
    const own = join(run.folders.root, 'pictures', 'mine.png');
    await mkdir(join(run.folders.root, 'pictures'), { recursive: true });
    await writeFile(own, pngBytes(64, 32, () => [30, 90, 200]));
    const page = await mainPage();
    const session = await page.evaluate((path) => window.__visteloPinOpener().pinImage(path, 'mine.png', 'free-compare', {}), own);
    await runClock(page, 200);
    assert.deepEqual([session.snapshotPath, session.capturedCssWidth, session.initialWidth], [own, 64, 192]);

    const { bridge } = await closeByEscape(session.pinId);
    const deleted = await bridge.waitFor((c) => c.cmd === 'delete_pin_snapshot', { core: run.core });
    assert.deepEqual(deleted.args, { path: own });
    assert.ok(await exists(own), 'the user file survives');
  });
});
