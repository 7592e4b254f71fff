// What the UI benchmarks share: the page against the real core in headless Chromium, and a
// paced drag that records the intervals between animation frames.
import { join } from 'node:path';
import { CHROMIUM_ARGS, chromium } from '../../tests/e2e/ui/harness.mjs';
import { acceptConsent, makeFolders, startRealCore } from '../../tests/e2e/ui/real_core/bridge.mjs';

export const benchData = process.env.VISTELO_BENCH_DATA ?? join(process.env.HOME ?? '/tmp', '.cache', 'vistelo-bench');

// The program behind its test bridge on temporary folders and one page of it at `viewport`,
// consent given. `sockets` collects the page's bridge sockets (the page's first is `sockets[0]`);
// `prepare(page, core)` runs before the page loads; `close()` ends all of it.
export async function openBenchPage(viewport, prepare = () => {}) {
  const folders = await makeFolders();
  const core = await startRealCore(folders);
  const browser = await chromium.launch({ executablePath: process.env.VISTELO_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const close = async () => {
    await browser.close();
    await core.stop();
    await folders.remove();
  };
  try {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const sockets = [];
    await page.routeWebSocket(/\/ipc/, (ws) => {
      ws.connectToServer();
      sockets.push(ws);
    });
    await prepare(page, core);
    await page.goto(core.url);
    await acceptConsent(page);
    return { page, context, core, sockets, close };
  } catch (error) {
    await close();
    throw error;
  }
}

export const p95 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)] ?? 0;
export const slowShare = (values) => values.filter((v) => v > 16.7).length / Math.max(1, values.length);

// Drags from the centre of box along an ellipse of radii rx, ry, 120 pointer moves a second
// for 3 s, and answers the intervals between the animation frames meanwhile.
export async function timedDrag(page, box, rx, ry) {
  const moves = 360;
  const rate = 120;
  await page.evaluate(() => {
    window.__frames = [];
    window.__recording = true;
    const tick = (t) => {
      window.__frames.push(t);
      if (window.__recording) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  const begin = performance.now();
  for (let i = 1; i <= moves; i += 1) {
    const phase = (i / moves) * Math.PI * 4;
    await page.mouse.move(cx + Math.sin(phase) * rx, cy + Math.cos(phase) * ry);
    const wait = begin + (i * 1000) / rate - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
  await page.mouse.up();
  const frames = await page.evaluate(() => {
    window.__recording = false;
    return window.__frames;
  });
  return frames.slice(1).map((t, i) => t - frames[i]);
}
