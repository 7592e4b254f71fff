// From the click on Browse's full-screen button to the viewer's first frame with a 24 MP JPEG
// drawn, against a new page of the same context that loads, decodes and draws the same asset
// on a viewport-sized canvas, timed from its creation. Both read timeOrigin + now().
import { execFile } from 'node:child_process';
import { mkdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { followCreatedWindows } from '../../tests/e2e/ui/real_core/bridge.mjs';
import { benchData, openBenchPage } from './session.mjs';

const RUNS = Number(process.env.VISTELO_BENCH_RUNS ?? 10);
const WARM = 2;
const folder = join(benchData, 'ui-fullscreen');
const image = join(folder, 'photo-24mp.jpg');

await mkdir(folder, { recursive: true });
await stat(image).catch(() =>
  promisify(execFile)('convert', ['-size', '6000x4000', 'gradient:#c03030-#3040c0', '-quality', '90', image]),
);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const now = (page) => page.evaluate(() => performance.timeOrigin + performance.now());

let windows;
const { page, context, core, sockets, close } = await openBenchPage({ width: 1280, height: 800 }, (page, core) => {
  windows = followCreatedWindows(page, core);
});
const ours = [];
const plain = [];
try {
  sockets.at(-1).send(JSON.stringify({ event: 'shell:drag-drop', payload: { paths: [folder], position: { x: 700, y: 400 } } }));
  await page.locator('.page-indicator', { hasText: '1/1' }).waitFor();
  const assetUrl = await page.evaluate((path) => `${location.origin}/asset?path=${encodeURIComponent(path)}`, image);

  let previous = null;
  for (let run = 0; run < WARM + RUNS; run += 1) {
    const start = await now(page);
    await page.getByRole('button', { name: 'Enter fullscreen viewer' }).click();
    let viewer;
    for (;;) {
      viewer = await windows.page('fullscreen-viewer');
      if (viewer !== previous) break;
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    previous = viewer;
    const end = await viewer.evaluate(
      () =>
        new Promise((resolve) => {
          const check = () => {
            const mark = performance.getEntriesByName('vistelo-fullscreen-first-frame')[0];
            if (mark) resolve(performance.timeOrigin + mark.startTime);
            else setTimeout(check, 2);
          };
          check();
        }),
    );
    if (run >= WARM) ours.push(end - start);

    const begin = Date.now();
    const reference = await context.newPage();
    await reference.goto(`${new URL(core.url).origin}/asset?path=`).catch(() => {});
    const drawn = await reference.evaluate(async (url) => {
      document.body.innerHTML = '';
      const canvas = document.createElement('canvas');
      canvas.width = innerWidth;
      canvas.height = innerHeight;
      document.body.append(canvas);
      const img = new Image();
      img.src = url;
      await img.decode();
      const scale = Math.min(canvas.width / img.naturalWidth, canvas.height / img.naturalHeight);
      canvas.getContext('2d').drawImage(img, 0, 0, img.naturalWidth * scale, img.naturalHeight * scale);
      await new Promise((resolve) => requestAnimationFrame(resolve));
      return performance.timeOrigin + performance.now();
    }, `${assetUrl}&run=${run}`);
    if (run >= WARM) plain.push(drawn - begin);
    await reference.close();
  }
} finally {
  await close();
}
const a = median(ours);
const b = median(plain);
console.log(`bench ui-fullscreen.open: ours ${a.toFixed(1)} ms, plain-page ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}`);
