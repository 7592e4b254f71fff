// Folders dragged in from another program (a GTK drag source, over XDND) in the real program:
// the page hears the drag enter and move over the pane under the pointer, and the one drop
// comes on release, at the release point in physical pixels; Folder Compare's panes A and B
// and Browse each open the folder dropped on them. Once at scale 1 and once at GDK_SCALE=2.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import {
  acceptConsent, beginDrag, dragSource, find, logged, mainWindowId, makeFolders, poll, repoRoot, startApp, x11,
} from './harness.mjs';

const T = { timeout: 180000 };

async function folderOf(root, name, count) {
  const folder = join(root, name);
  await mkdir(folder, { recursive: true });
  for (let i = 1; i <= count; i++) await writeFile(join(folder, `${i}.png`), pngBytes(40, 30, () => [40 * i, 90, 160]));
  return folder;
}

// Every drag event the page is handed, kept in the page beside its own handling.
const SPY = `
  if (!window.__dragSpy) {
    const dispatch = window.__visteloDispatch;
    window.__dragSpy = [];
    window.__visteloDispatch = (event, payload) => {
      if (event.startsWith('shell:drag-')) window.__dragSpy.push({ event: event.slice(11), payload });
      return dispatch(event, payload);
    };
  }
  window.__dragSpy.length = 0;`;
const seen = (driver) => driver.executeScript('return window.__dragSpy');

// A point inside the element of `css`, in the view's physical pixels, high enough in it to stay
// on the screen when the window is taller than the screen.
async function pointIn(driver, css, scale) {
  const box = await driver.executeScript(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
    css,
  );
  const [left, top, width, height] = box;
  return { x: Math.round(left + width / 2) * scale, y: Math.round(top + Math.min(height / 2, 120)) * scale };
}

const rows = async (driver) => (await driver.findElements(By.css('.browse-image-row'))).length;
const highlights = (driver) => driver.executeScript('return document.querySelectorAll(".external-drop-active").length');
const pair = async (driver) => (await find(driver, '.page-pair')).getText();

for (const scale of [1, 2]) {
  describe(`folders dragged in from another program, at scale ${scale}`, () => {
    let app;
    let folders;
    let main;
    before(async () => {
      folders = await makeFolders();
      const previous = process.env.GDK_SCALE;
      if (scale !== 1) process.env.GDK_SCALE = String(scale);
      try {
        app = await startApp(folders);
      } finally {
        if (previous === undefined) delete process.env.GDK_SCALE;
        else process.env.GDK_SCALE = previous;
      }
      main = await mainWindowId();
      // At scale 2 the window's least size (800 x 600) is larger than half the screen: both
      // panes stay on it.
      if (scale !== 1) await x11('xdotool', 'windowsize', '--sync', main, '1600', '1200');
      await acceptConsent(app.driver);
    });
    after(async () => {
      await app?.stop();
      await folders?.remove();
    });

    // The whole X screen, as the user sees it, when `picture` names the case.
    async function screenshot(picture, moment) {
      if (!picture) return;
      const out = process.env.VISTELO_WD_LOG_DIR ?? folders.root;
      await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, `${picture}-${moment}-scale${scale}.png`));
    }

    // Drags `folder` from the source onto the element of `css`: before the release the page has
    // heard enter and over at the point with that pane highlighted and nothing opened (`opened`
    // false); after it, one drop at the same point and `opened` true. With `leave` the pointer
    // goes back out of the window before the release.
    async function dragOnto({ folder, css, opened, picture, leave = false }) {
      const { driver } = app;
      await driver.executeScript(SPY);
      const target = await pointIn(driver, css, scale);
      const source = dragSource([folder]);
      try {
        const { sx, sy } = await beginDrag(source);
        let nudge = 0;

        const heard = await poll(async () => {
          const at = [String(target.x), String(target.y)];
          await x11('xdotool', 'mousemove', '--window', main, String(target.x + 2), at[1], 'mousemove', '--window', main, ...at);
          const events = await seen(driver);
          const early = events.find((e) => e.event === 'drop');
          if (early) assert.fail(`a drop before the release, at ${JSON.stringify(early.payload.position)}`);
          const last = events.at(-1);
          const highlighted = await driver.executeScript(
            'return document.querySelector(arguments[0]).classList.contains("external-drop-active")',
            css,
          );
          return last && last.payload.position.x === target.x && last.payload.position.y === target.y && highlighted
            ? events
            : undefined;
        }, { what: `drag events at ${JSON.stringify(target)} and the zone highlighted` });
        assert.equal(heard[0].event, 'enter');
        assert.deepEqual(heard[0].payload.paths, [folder]);
        assert.ok(heard.slice(1).every((e) => e.event === 'over'), JSON.stringify(heard));
        assert.equal(await opened(), false, 'nothing opened while the button is held');
        await screenshot(picture, 'held');

        if (leave) {
          // Back over the source, out of the window, and released there: a leave and no drop.
          const left = await poll(async () => {
            await x11('xdotool', 'mousemove', String(sx + (nudge++ % 2)), String(sy));
            const events = (await seen(driver)).slice(heard.length);
            return events.at(-1)?.event === 'leave' ? events : undefined;
          }, { what: 'the drag leaving the window' });
          assert.ok(left.every((e) => e.event === 'over' || e.event === 'leave'), JSON.stringify(left));
          assert.deepEqual(left.at(-1).payload, {}, 'a leave carries no point');
          assert.equal(await highlights(driver), 0, 'no highlight after the leave');
          await x11('xdotool', 'mouseup', '1');
          await poll(() => source.said('ended'), { what: 'the drag ended at the source' });
          assert.deepEqual((await seen(driver)).slice(heard.length + left.length), [], 'nothing after the leave');
          assert.equal(await opened(), false, 'nothing opened by a drag that left');
          return;
        }
        await x11('xdotool', 'mouseup', '1');
        await poll(opened, { what: `the folder opened by the drop on ${css}` });
        await poll(() => source.said('ended'), { what: 'the drag ended at the source' });
        await screenshot(picture, 'dropped');
        const all = await seen(driver);
        const events = all.slice(heard.length);
        const drops = events.filter((e) => e.event === 'drop');
        assert.equal(drops.length, 1, `one drop: ${JSON.stringify(events)}`);
        // The drop lands where the page last heard the pointer. A nudge of the pointer still on
        // its way when the button went up may be that last point: it is at most 2 px from target.
        const over = all.slice(0, all.indexOf(drops[0])).findLast((e) => e.event === 'over' || e.event === 'enter');
        assert.deepEqual(drops[0].payload, { paths: [folder], position: over.payload.position });
        const { x, y } = drops[0].payload.position;
        assert.ok(x >= target.x && x <= target.x + 2 && y === target.y, `drop at ${JSON.stringify({ x, y })}, target ${JSON.stringify(target)}`);
        assert.ok(events.every((e) => e.event === 'over' || e.event === 'drop'), `no leave: ${JSON.stringify(events)}`);
        assert.equal(await highlights(driver), 0, 'no highlight after the drop');
      } finally {
        await x11('xdotool', 'mouseup', '1').catch(() => undefined);
        await source.end();
      }
    }

    it('drops a folder on Folder Compare pane A, then pane B, where it is released; one that leaves drops nothing', T, logged(() => [app], async () => {
      const { driver } = app;
      await (await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Folder Compare"]'))).click();
      const a = await folderOf(folders.root, 'drop-a', 1);
      const b = await folderOf(folders.root, 'drop-b', 2);
      await dragOnto({
        folder: a,
        css: '[data-external-drop-zone="compare-a"]',
        opened: async () => !(await pair(driver)).startsWith('A 0/0'),
        leave: true,
      });
      await dragOnto({
        folder: a,
        css: '[data-external-drop-zone="compare-a"]',
        opened: async () => (await pair(driver)).startsWith('A 1/1'),
        picture: 'drop-over-pane-a',
      });
      await dragOnto({
        folder: b,
        css: '[data-external-drop-zone="compare-b"]',
        opened: async () => (await pair(driver)) === 'A 1/1 / B 1/2',
      });
    }));

    it('Browse opens a dropped folder on release', T, logged(() => [app], async () => {
      const { driver } = app;
      await (await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Browse"]'))).click();
      const folder = await folderOf(folders.root, 'drop-browse', 3);
      await dragOnto({
        folder,
        css: '[data-external-drop-zone="single"]',
        opened: async () => (await rows(driver)) === 3,
        picture: 'drop-over-browse',
      });
    }));
  });
}
