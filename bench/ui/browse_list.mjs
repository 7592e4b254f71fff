// Time from a folder dropped on Browse to the first frame after its status line reads
// "10000 items", against a second bridge socket that lists the same scan as plain rows.
import { link, mkdir, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pngBytes } from '../../tests/e2e/common/png.mjs';
import { benchData, openBenchPage } from './session.mjs';

const COUNT = 10000;
const RUNS = Number(process.env.VISTELO_BENCH_RUNS ?? 5);
const WARM = 2;
const folder = join(benchData, 'ui-browse', 'list-10k');

async function makeFolder() {
  await mkdir(folder, { recursive: true });
  const source = join(benchData, 'ui-browse', 'source.png');
  await stat(source).catch(() => writeFile(source, pngBytes(16, 16, (x, y) => [x * 16, y * 16, 128])));
  for (let i = 0; i < COUNT; i += 1) {
    const path = join(folder, `img-${String(i).padStart(5, '0')}.png`);
    await link(source, path).catch((error) => {
      if (error.code !== 'EEXIST') throw error;
    });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await makeFolder();
const { page, sockets, close } = await openBenchPage({ width: 1180, height: 720 });
const ours = [];
const plain = [];
try {
  for (let run = 0; run < WARM + RUNS; run += 1) {
    sockets.length = 0;
    await page.reload();
    await page.locator('.browse-toolbar').waitFor();
    // The waiter is parked on window, not returned: evaluate would wait for it before the drop.
    await page.evaluate((count) => {
      window.__benchDone = new Promise((resolve) => {
          const want = `${count} items`;
          const check = () => {
            if (document.querySelector('.image-list-status')?.textContent === want) {
              requestAnimationFrame(() => resolve(performance.now()));
            } else requestAnimationFrame(check);
          };
          check();
        });
    }, COUNT);
    const start = await page.evaluate(() => performance.now());
    sockets[0].send(JSON.stringify({ event: 'shell:drag-drop', payload: { paths: [folder], position: { x: 700, y: 400 } } }));
    const end = await page.evaluate(() => window.__benchDone);
    if (run >= WARM) ours.push(end - start);

    const reference = await page.evaluate((dir) => {
      const query = new URLSearchParams(location.search);
      const url = `ws://${location.host}/ipc?label=${encodeURIComponent(query.get('ipcLabel') ?? 'main')}&token=${encodeURIComponent(query.get('ipcToken'))}`;
      return new Promise((resolve, reject) => {
        const socket = new WebSocket(url);
        const box = document.createElement('div');
        document.body.append(box);
        socket.onerror = () => reject(new Error('reference socket failed'));
        socket.onopen = () => {
          const begin = performance.now();
          socket.onmessage = (message) => {
            const frame = JSON.parse(message.data);
            if (frame.id !== 1) return;
            for (const entry of frame.value) {
              const row = document.createElement('div');
              row.textContent = entry.filename;
              box.append(row);
            }
            requestAnimationFrame(() => {
              const took = performance.now() - begin;
              socket.close();
              box.remove();
              resolve(took);
            });
          };
          socket.send(JSON.stringify({ id: 1, cmd: 'scan_folder', args: { folder: dir, sortMode: 'natural' } }));
        };
      });
    }, folder);
    if (run >= WARM) plain.push(reference);
  }
} finally {
  await close();
}
const a = median(ours);
const b = median(plain);
console.log(`bench ui-browse.list-10k: ours ${a.toFixed(1)} ms, plain-list ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}`);
