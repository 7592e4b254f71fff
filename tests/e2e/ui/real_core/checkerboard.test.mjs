import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { pngBytes } from '../../common/png.mjs';
import { launchContext, screenshot } from '../harness.mjs';
import { acceptConsent, makeFolders, routeBridge, startRealCore, until } from './bridge.mjs';

const T = { timeout: 120000 };
const RATIO = 4;
const CELL = 8 * RATIO;

// A row of device pixels as runs of light (255) cells, dark (224) cells and anything else.
function runsOf(row) {
  const kind = ([r, g, b]) => {
    const near = (v) => Math.abs(r - v) <= 1 && Math.abs(g - v) <= 1 && Math.abs(b - v) <= 1;
    return near(255) ? 'L' : near(224) ? 'D' : 'X';
  };
  const runs = [];
  for (const pixel of row) {
    const k = kind(pixel);
    if (runs.at(-1)?.kind === k) runs.at(-1).length += 1;
    else runs.push({ kind: k, length: 1 });
  }
  return runs;
}

// Where the shell drops the picture's folder and how each workspace zooms its view.
const WORKSPACES = [
  { name: 'Browse', tab: null, drop: '.canvas-container', canvas: '.browse-canvas', zoom: 'Zoom in' },
  { name: 'Folder Compare', tab: 'Folder Compare', drop: '[data-external-drop-zone="compare-a"]', canvas: '.pane-canvas[data-side="A"]', zoom: 'Zoom in' },
  { name: 'Free Compare', tab: 'Free Compare', drop: '.free-compare-canvas', canvas: '.board-tile-canvas', zoom: 'Zoom all in' },
];

describe('the checkerboard under a transparent picture at device scale 4', () => {
  let browser;
  let core;
  let folders;

  beforeEach(async () => {
    folders = await makeFolders();
    core = await startRealCore(folders);
    browser = await launchContext({ deviceScaleFactor: RATIO });
  });
  afterEach(async () => {
    await browser?.close();
    await core?.stop();
    await folders?.remove();
  });

  for (const w of WORKSPACES) {
    it(`has crisp 8 px cells in ${w.name} zoomed in`, T, async () => {
      const folder = join(folders.root, 'clear');
      await mkdir(folder, { recursive: true });
      await writeFile(join(folder, 'clear.png'), pngBytes(40, 30, () => [0, 0, 0, 0], { alpha: true }));
      const page = await browser.context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
      const route = await routeBridge(page);
      await page.goto(core.url);
      await page.clock.resume();
      await acceptConsent(page);
      if (w.tab) await page.getByRole('tab', { name: w.tab }).click();
      const box = await page.locator(w.drop).first().boundingBox();
      route.event('shell:drag-drop', { paths: [folder], position: { x: box.x + box.width / 2, y: box.y + box.height / 2 } });

      // The middle device row of the canvas, once the picture covers all of it.
      const middleRow = () =>
        page.evaluate((selector) => {
          const canvas = document.querySelector(selector);
          if (!canvas || canvas.width === 0) return [];
          const data = canvas.getContext('2d').getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
          return Array.from({ length: canvas.width }, (_, i) => [data[i * 4], data[i * 4 + 1], data[i * 4 + 2]]);
        }, w.canvas);
      const covered = (runs) => runs.length > 2 && runs[0].kind !== 'X' && runs.at(-1).kind !== 'X';
      await until(async () => runsOf(await middleRow()).some((r) => r.kind === 'D'), 'the picture drawn');
      const zoom = page.getByRole('button', { name: w.zoom, exact: true });
      let runs = [];
      for (let i = 0; i < 12 && !covered(runs); i += 1) {
        await zoom.click();
        await until(async () => (runs = runsOf(await middleRow())).length > 0, 'a redraw');
      }
      await until(async () => covered((runs = runsOf(await middleRow()))), 'the canvas row covered by the picture');
      await screenshot(page, `checkerboard-${w.name.toLowerCase().replace(' ', '-')}`);

      // A cell edge blends at most one device pixel; every inner cell is 32 pixels wide.
      const described = runs.map((r) => `${r.kind}${r.length}`).join(' ');
      assert.ok(runs.every((r) => r.kind !== 'X' || r.length === 1), described);
      const cells = runs.filter((r) => r.kind !== 'X').slice(1, -1);
      assert.ok(cells.length >= 4, described);
      assert.ok(cells.every((r) => r.length >= CELL - 1 && r.length <= CELL), described);
      assert.deepEqual(problems, []);
    });
  }
});
