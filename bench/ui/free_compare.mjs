// p95 interval between animation frames during a 3 s sync-pan drag over nine 12 MP pictures
// at zoom 4, against nine canvases of the tile size redrawing the same decoded pictures on
// every pointer move (same page, same run).
import { join } from 'node:path';
import { openBenchPage, p95, slowShare, timedDrag } from './session.mjs';

const pictures = Array.from({ length: 9 }, (_, i) => join(process.env.VISTELO_BENCH_PICTURES, `pic-${i}.jpg`));
const ZOOM_STEPS = 10; // 1.15^10 = 4.05

async function until(probe) {
  for (;;) {
    if (await probe()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const { page, sockets, close } = await openBenchPage({ width: 1400, height: 900 });
let ours;
let reference;
try {
  await page.getByRole('tab', { name: 'Free Compare' }).click();
  sockets[0].send(JSON.stringify({ event: 'shell:drag-drop', payload: { paths: pictures, position: { x: 700, y: 450 } } }));
  await until(async () => (await page.locator('.board-scale-badge').allTextContents()).filter((t) => t !== '100%').length === 9);
  for (let i = 0; i < ZOOM_STEPS; i += 1) await page.getByRole('button', { name: 'Zoom all in' }).click();
  await page.getByRole('button', { name: 'Sync pan: drag any image to move all images together' }).click();
  const first = await page.locator('.board-tile-canvas').first().boundingBox();
  ours = await timedDrag(page, first, 150, 100);

  // The reference: nine canvases over the board, each redrawing its picture at the same scale.
  const geometry = await page.$$eval('.board-tile', (tiles) =>
    tiles.map((tile) => {
      const body = tile.querySelector('.board-tile-body').getBoundingClientRect();
      return { left: body.left, top: body.top, width: body.width, height: body.height, zoom: Number(tile.dataset.zoom) };
    }),
  );
  await page.evaluate(async ({ geometry, paths }) => {
    const urls = paths.map((p) => `${location.origin}/asset?path=${encodeURIComponent(p)}`);
    const ratio = window.devicePixelRatio || 1;
    const layer = document.createElement('div');
    layer.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#222';
    document.body.append(layer);
    const images = await Promise.all(urls.map((url) => new Promise((resolve) => {
      const image = new Image();
      image.crossOrigin = 'anonymous';
      image.onload = () => resolve(image);
      image.src = url;
    })));
    const views = geometry.map((g, i) => {
      const canvas = document.createElement('canvas');
      canvas.style.cssText = `position:absolute;left:${g.left}px;top:${g.top}px;width:${g.width}px;height:${g.height}px`;
      canvas.width = Math.round(g.width * ratio);
      canvas.height = Math.round(g.height * ratio);
      layer.append(canvas);
      const image = images[i];
      const fit = Math.min(Math.max(1, g.width - 18) / image.naturalWidth, Math.max(1, g.height - 18) / image.naturalHeight);
      return { canvas, ctx: canvas.getContext('2d'), image, g, scale: fit * g.zoom };
    });
    let start = null;
    const draw = (dx, dy) => {
      for (const v of views) {
        const w = v.image.naturalWidth * v.scale;
        const h = v.image.naturalHeight * v.scale;
        const ox = Math.max(0, (w - v.g.width) / 2);
        const oy = Math.max(0, (h - v.g.height) / 2);
        const px = Math.max(-ox, Math.min(ox, dx));
        const py = Math.max(-oy, Math.min(oy, dy));
        v.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        v.ctx.fillStyle = '#28282c';
        v.ctx.fillRect(0, 0, v.g.width, v.g.height);
        v.ctx.imageSmoothingEnabled = v.scale < 4;
        v.ctx.drawImage(v.image, (v.g.width - w) / 2 + px, (v.g.height - h) / 2 + py, w, h);
      }
    };
    layer.addEventListener('mousedown', (e) => (start = { x: e.clientX, y: e.clientY }));
    window.addEventListener('mouseup', () => (start = null));
    layer.addEventListener('mousemove', (e) => {
      if (start) draw(e.clientX - start.x, e.clientY - start.y);
    });
    draw(0, 0);
  }, { geometry, paths: pictures });
  reference = await timedDrag(page, first, 150, 100);
} finally {
  await close();
}
const a = p95(ours);
const b = p95(reference);
console.log(`frames over 16.7 ms: ours ${(slowShare(ours) * 100).toFixed(1)}%, nine-canvas ${(slowShare(reference) * 100).toFixed(1)}%`);
console.log(`bench ui-free-compare.sync-pan: ours ${a.toFixed(1)} ms, nine-canvas ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}`);
