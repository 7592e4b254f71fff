// p95 interval between animation frames during a 3 s drag pan of the difference view at 120
// pointer moves a second, against two canvases of the panes' size redrawing pane A and the
// difference composite with the same drawing calls on every move, in the same page and run.
import { join } from 'node:path';
import { openBenchPage, p95, slowShare, timedDrag } from './session.mjs';

const pairDir = process.env.VISTELO_BENCH_PAIR;

const assets = [];
const { page, sockets, close } = await openBenchPage({ width: 1600, height: 1000 }, (page) =>
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/asset') assets.push(r.url());
  }),
);
const result = {};
try {
  await page.getByRole('tab', { name: 'Folder Compare' }).click();
  for (const side of ['a', 'b']) {
    const box = await page.locator(`[data-external-drop-zone="compare-${side}"]`).boundingBox();
    const position = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    sockets.at(-1).send(JSON.stringify({ event: 'shell:drag-drop', payload: { paths: [join(pairDir, side)], position } }));
    await page.waitForFunction((s) => !document.querySelector('.page-pair')?.textContent.includes(`${s} 0/0`), side.toUpperCase());
  }
  await page.locator('.compare-mode-select').selectOption('diff');
  await page.waitForFunction(() => document.querySelector('.compare-similarity')?.textContent.includes('%'), null, { timeout: 120000 });
  // 1.25^6 = 3.8: both axes overflow the panes.
  for (let i = 0; i < 6; i += 1) await page.getByRole('button', { name: 'Zoom in' }).click();
  const pane = await page.locator('.pane-canvas-container').nth(1).boundingBox();

  async function drag(label) {
    const gaps = await timedDrag(page, pane, 300, 200);
    result[label] = { p95: p95(gaps), over: slowShare(gaps) };
  }

  await drag('ours');

  // The reference: two canvases over the panes, the same calls on each move, no framework.
  const urls = [...new Set(assets)].slice(-2);
  await page.evaluate(async ([urlA, urlB]) => {
    const load = (url) =>
      new Promise((resolve, reject) => {
        const image = new Image();
        image.crossOrigin = 'anonymous';
        image.onload = () => resolve(image);
        image.onerror = reject;
        image.src = url;
      });
    const [a, b] = await Promise.all([load(urlA), load(urlB)]);
    const boxes = [...document.querySelectorAll('.pane-canvas-container')].map((e) => e.getBoundingClientRect());
    const ratio = window.devicePixelRatio || 1;
    const canvases = boxes.map((box) => {
      const canvas = document.createElement('canvas');
      Object.assign(canvas.style, { position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`, zIndex: 5000 });
      document.body.append(canvas);
      return { canvas, box };
    });
    const zoom = 1.25 ** 6;
    const size = { width: 1600, height: 1200 };
    let start = null;
    let pan = { x: 0, y: 0 };
    const cells = (ctx, rect, w, h) => {
      const left = Math.max(rect.x, 0), top = Math.max(rect.y, 0);
      const right = Math.min(rect.x + rect.width, w), bottom = Math.min(rect.y + rect.height, h);
      ctx.save(); ctx.beginPath(); ctx.rect(left, top, right - left, bottom - top); ctx.clip();
      ctx.fillStyle = '#ffffff'; ctx.fillRect(left, top, right - left, bottom - top); ctx.fillStyle = '#e0e0e0';
      for (let r = Math.floor((top - rect.y) / 8); rect.y + r * 8 < bottom; r += 1)
        for (let c = Math.floor((left - rect.x) / 8); rect.x + c * 8 < right; c += 1)
          if ((c + r) % 2 === 1) ctx.fillRect(rect.x + c * 8, rect.y + r * 8, 8, 8);
      ctx.restore();
    };
    const draw = () => {
      canvases.forEach(({ canvas, box }, i) => {
        canvas.width = Math.round(box.width * ratio);
        canvas.height = Math.round(box.height * ratio);
        const ctx = canvas.getContext('2d');
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.fillStyle = '#28282c';
        ctx.fillRect(0, 0, box.width, box.height);
        const content = i === 0 ? { width: a.naturalWidth, height: a.naturalHeight } : size;
        const fit = Math.min((box.width - 20) / content.width, (box.height - 20) / content.height);
        const scale = fit * zoom;
        const rect = { x: (box.width - content.width * scale) / 2 + pan.x, y: (box.height - content.height * scale) / 2 + pan.y, width: content.width * scale, height: content.height * scale };
        cells(ctx, rect, box.width, box.height);
        ctx.imageSmoothingEnabled = scale < 4;
        if (i === 0) {
          ctx.drawImage(a, rect.x, rect.y, rect.width, rect.height);
          return;
        }
        ctx.save(); ctx.beginPath(); ctx.rect(rect.x, rect.y, rect.width, rect.height); ctx.clip();
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(a, rect.x, rect.y, rect.width, rect.height);
        ctx.globalCompositeOperation = 'difference';
        ctx.drawImage(b, rect.x, rect.y, rect.width, rect.height);
        ctx.restore();
      });
    };
    window.addEventListener('mousedown', (e) => (start = { x: e.clientX, y: e.clientY, pan: { ...pan } }), true);
    window.addEventListener('mouseup', () => (start = null), true);
    window.addEventListener('mousemove', (e) => {
      if (!start) return;
      pan = { x: start.pan.x + e.clientX - start.x, y: start.pan.y + e.clientY - start.y };
      draw();
    }, true);
    draw();
  }, urls);
  await drag('reference');
} finally {
  await close();
}
const { ours, reference } = result;
const pct = (v) => `${(v * 100).toFixed(1)}%`;
console.log(`frames over 16.7 ms: ours ${pct(ours.over)}, two-canvas ${pct(reference.over)}`);
console.log(`bench ui-folder-compare.pan-diff: ours ${ours.p95.toFixed(1)} ms, two-canvas ${reference.p95.toFixed(1)} ms, ratio ${(ours.p95 / reference.p95).toFixed(2)}`);
