// Folder Compare's pairs asked of the real core through its test bridge, one job after another
// as the page asks them, every picture a new file; then, after a pause of 3 s, the program's
// resident set against the pixels its decoded-image and normalised-pair caches hold (each
// bounded at 256 MiB).
import { spawn } from 'node:child_process';
import { link, mkdir, readdir, readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { folderEnv, makeFolders } from '../../tests/e2e/common/program.mjs';

const root = new URL('../..', import.meta.url).pathname;
const WebSocket = createRequire(join(root, 'tests/e2e/ui/package.json'))('ws');
const PICTURES = Number(process.env.VISTELO_BENCH_PICTURES ?? 3000);
const BUDGET = 268435456;  // each cache's bound
const SETTLE_MS = 3000;
const data = join(process.env.VISTELO_BENCH_DATA, 'compare_memory');
const program = join(process.env.VISTELO_BUILD_DIR, 'vistelo');

// PICTURES hard links over the JPEGs made by compare_memory.sh: each decodes as a new file.
async function pictures() {
  const bases = (await readdir(data)).filter((name) => /^base-\d+\.jpg$/.test(name)).sort();
  const folder = join(data, `links-${PICTURES}`);
  await mkdir(folder, { recursive: true });
  const paths = [];
  for (let i = 0; i < PICTURES; i += 1) {
    const path = join(folder, `p-${String(i).padStart(6, '0')}.jpg`);
    await link(join(data, bases[(i * 7) % bases.length]), path).catch((error) => {
      if (error.code !== 'EEXIST') throw error;
    });
    paths.push(path);
  }
  return paths;
}

// The least-recently-used byte budget of the engine's caches, fed the same inserts.
function cache() {
  const entries = [];
  let total = 0;
  return {
    insert(cost) {
      if (cost > BUDGET) return;
      entries.unshift(cost);
      total += cost;
      while (total > BUDGET) total -= entries.pop();
    },
    total: () => total,
  };
}

async function rssMiB(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) / 1024;
}

const paths = await pictures();
const folders = await makeFolders('vistelo-bench-compare-memory-');
const child = spawn(program, ['--test-bridge'], {
  env: { ...folderEnv(folders), VISTELO_TEST_BRIDGE_PORT: '0' },
  stdio: ['ignore', 'pipe', 'inherit'],
});
try {
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`bench compare_memory: the program exited (${code})`)));
  });
  const url = new URL(line.replace('vistelo: test bridge at ', ''));
  const socket = new WebSocket(`ws://${url.host}/ipc?label=main&token=${url.searchParams.get('ipcToken')}`, {
    origin: url.origin,
  });
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  const waiting = new Map();
  socket.on('message', (text) => {
    const message = JSON.parse(text);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  let nextId = 1;
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, (m) => (m.ok ? resolve(m.value) : reject(new Error(`${cmd}: ${m.error}`))));
    socket.send(JSON.stringify({ id, cmd, args }));
  });

  const startMiB = await rssMiB(child.pid);
  const decoded = cache();
  const normalized = cache();
  const began = performance.now();
  for (let i = 0; i + 1 < paths.length; i += 2) {
    const answer = await call('prepare_compare_pair', { pathA: paths[i], pathB: paths[i + 1], jobId: i / 2 + 1 });
    const m = answer.metrics;
    decoded.insert(m.width_a * m.height_a * 4);
    decoded.insert(m.width_b * m.height_b * 4);
    normalized.insert(2 * m.norm_width * m.norm_height * 4);
  }
  const seconds = (performance.now() - began) / 1000;
  const busy = await rssMiB(child.pid);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));  // a pause, as when the user looks
  const rss = await rssMiB(child.pid);
  const live = (decoded.total() + normalized.total()) / 1048576;
  socket.close();
  console.log(`compare_memory: ${paths.length} pictures in ${seconds.toFixed(1)} s ` +
    `(${(seconds * 2000 / paths.length).toFixed(1)} ms a pair); resident at start ${startMiB.toFixed(0)} MiB, ` +
    `at the last answer ${busy.toFixed(0)} MiB`);
  console.log(`bench compare_memory.rss-after-${paths.length}-pictures: ours ${rss.toFixed(0)} MiB, ` +
    `live caches ${live.toFixed(0)} MiB, ratio ${(rss / live).toFixed(2)}`);
} finally {
  const ended = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  child.kill('SIGTERM');
  await ended;
  await folders.remove();
}
