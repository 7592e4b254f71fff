// p95 interval between animation frames during a 3 s drag pan of Browse's canvas at zoom 4 over
// a half-transparent 1200 x 900 PNG, against one plain canvas of the same size redrawing the
// checkerboard's visible cells and the picture on every pointer move (same page, same run).
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pngBytes } from '../../tests/e2e/common/png.mjs';
import { benchData, openBenchPage, p95, timedDrag } from './session.mjs';

const ZOOM_STEPS = 10; // 1.15^10 = 4.05
const folder = join(benchData, 'ui-browse', 'pan');
const picture = join(folder, 'half-transparent.png');

await mkdir(folder, { recursive: true });
await writeFile(picture, pngBytes(1200, 900, (x, y) => [x % 256, y % 256, 160, x < 600 ? 255 : 96], { alpha: true }));

const { page, sockets, close } = await openBenchPage({ width: 1180, height: 720 });
let ours;
let reference;
try {
  sockets[0].send(JSON.stringify({ event: 'shell:drag-drop', payload: { paths: [folder], position: { x: 700, y: 400 } } }));
  await page.locator('.page-indicator', { hasText: '1/1' }).waitFor();
  await page.waitForFunction(() => document.querySelector('.canvas-loading') === null);
  for (let i = 0; i < ZOOM_STEPS; i += 1) await page.getByRole('button', { name: 'Zoom in', exact: true }).click();
  const box = await page.locator('.browse-canvas').boundingBox();
  ours = await timedDrag(page, box, 200, 150);

  // The reference: one canvas over Browse's, the same cells and picture, no framework.
  await page.evaluate(async ({ box, zoom, path }) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.src = `${location.origin}/asset?path=${encodeURIComponent(path)}`;
    await image.decode();
    const ratio = window.devicePixelRatio || 1;
    const canvas = document.createElement('canvas');
    Object.assign(canvas.style, { position: 'fixed', left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px`, zIndex: 5000 });
    canvas.width = Math.round(box.width * ratio);
    canvas.height = Math.round(box.height * ratio);
    document.body.append(canvas);
    const ctx = canvas.getContext('2d');
    const scale = Math.min(box.width / image.naturalWidth, box.height / image.naturalHeight) * zoom;
    const width = image.naturalWidth * scale;
    const height = image.naturalHeight * scale;
    const clamp = (v, outer, inner) => Math.min(Math.max(0, (inner - outer) / 2), Math.max(-Math.max(0, (inner - outer) / 2), v));
    const draw = (dx, dy) => {
      const rect = { x: (box.width - width) / 2 + clamp(dx, box.width, width), y: (box.height - height) / 2 + clamp(dy, box.height, height), width, height };
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.fillStyle = '#28282c';
      ctx.fillRect(0, 0, box.width, box.height);
      const left = Math.max(rect.x, 0), top = Math.max(rect.y, 0);
      const right = Math.min(rect.x + width, box.width), bottom = Math.min(rect.y + height, box.height);
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(left, top, right - left, bottom - top);
      ctx.fillStyle = '#e0e0e0';
      for (let r = Math.floor((top - rect.y) / 8); rect.y + r * 8 < bottom; r += 1)
        for (let c = Math.floor((left - rect.x) / 8); rect.x + c * 8 < right; c += 1)
          if ((c + r) % 2 === 1) ctx.fillRect(rect.x + c * 8, rect.y + r * 8, 8, 8);
      ctx.imageSmoothingEnabled = scale < 4;
      ctx.drawImage(image, rect.x, rect.y, width, height);
    };
    let start = null;
    canvas.addEventListener('mousedown', (e) => (start = { x: e.clientX, y: e.clientY }));
    window.addEventListener('mouseup', () => (start = null));
    canvas.addEventListener('mousemove', (e) => {
      if (start) draw(e.clientX - start.x, e.clientY - start.y);
    });
    draw(0, 0);
  }, { box, zoom: 1.15 ** ZOOM_STEPS, path: picture });
  reference = await timedDrag(page, box, 200, 150);
} finally {
  await close();
}
const a = p95(ours);
const b = p95(reference);
console.log(`bench ui-browse.pan-zoom4: ours ${a.toFixed(1)} ms, one-canvas ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}`);
