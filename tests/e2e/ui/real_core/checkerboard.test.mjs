import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { checkerRuns, coversRow, crispCellsFault } from '../../common/checkerboard.mjs';
import { pngBytes } from '../../common/png.mjs';
import { screenshot } from '../harness.mjs';
import { until, useRealCore } from './bridge.mjs';

const T = { timeout: 120000 };
const RATIO = 4;

// Where the shell drops the picture's folder and how each workspace zooms its view.
const WORKSPACES = [
  { name: 'Browse', tab: null, drop: '.canvas-container', canvas: '.browse-canvas', zoom: 'Zoom in' },
  { name: 'Folder Compare', tab: 'Folder Compare', drop: '[data-external-drop-zone="compare-a"]', canvas: '.pane-canvas[data-side="A"]', zoom: 'Zoom in' },
  { name: 'Free Compare', tab: 'Free Compare', drop: '.free-compare-canvas', canvas: '.board-tile-canvas', zoom: 'Zoom all in' },
];

describe('the checkerboard under a transparent picture at device scale 4', () => {
  const run = useRealCore({ context: { deviceScaleFactor: RATIO } });

  for (const w of WORKSPACES) {
    it(`has crisp 8 px cells in ${w.name} zoomed in`, T, async () => {
      const folder = join(run.folders.root, 'clear');
      await mkdir(folder, { recursive: true });
      await writeFile(join(folder, 'clear.png'), pngBytes(40, 30, () => [0, 0, 0, 0], { alpha: true }));
      const { page, route, problems } = await run.mainPage({ tab: w.tab });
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
      await until(async () => checkerRuns(await middleRow()).some((r) => r.kind === 'D'), 'the picture drawn');
      // 1.15^4 or 1.25^4: the picture overflows the canvas on both axes.
      for (let i = 0; i < 4; i += 1) await page.getByRole('button', { name: w.zoom, exact: true }).click();
      let runs = [];
      await until(async () => coversRow((runs = checkerRuns(await middleRow()))), 'the canvas row covered by the picture');
      await screenshot(page, `checkerboard-${w.name.toLowerCase().replace(' ', '-')}`);

      // 8 px cells are 32 device pixels; an edge blends at most one.
      assert.equal(crispCellsFault(runs, 8 * RATIO), null);
      assert.deepEqual(problems, []);
    });
  }
});
