// Ten pins with their strips in the real program, opened through the page's bridge as the core
// opens its own pins; PSS read from /proc for vistelo-app and every process below it.
import { readFile, readdir } from 'node:fs/promises';
import { makeFolders, mainWindowId, poll, startApp, x11 } from '../../tests/e2e/webdriver/harness.mjs';
import { call, openPins } from '../lib/pins.mjs';

const PINS = 10;
const SETTLE_MS = 5000;

// The process and all its descendants (the WebKit web and network processes).
async function family(root) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.split(') ')[1].split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, parent] of parents) if (parent === found[i]) found.push(pid);
  }
  return found;
}

async function pssKiB(root) {
  let total = 0;
  for (const pid of await family(root)) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(await readFile(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (match) total += Number(match[1]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
const mib = (kib) => (kib / 1024).toFixed(1);

const folders = await makeFolders();
const app = await startApp(folders);
try {
  await mainWindowId();
  await settle();
  const alone = await pssKiB(app.pid);

  await openPins(app, folders, PINS);
  await poll(async () => {
    const windows = await call(app, 'shell:window|list', {});
    return windows.filter((w) => w.label.startsWith('pin-controls-bench')).length === PINS;
  }, { what: 'ten strips', timeout: 60000 });
  await x11('xdotool', 'mousemove', '1590', '990');
  await settle();
  const pinned = await pssKiB(app.pid);
  const ratio = pinned / Math.max(alone, 1);
  console.log(`bench pin_memory.pss: ours ${mib(pinned)} MiB (main + ${PINS} pins with strips), ` +
    `reference ${mib(alone)} MiB (main alone), ratio ${ratio.toFixed(2)} (goal <= 2.00)`);
} finally {
  await app.stop();
  await folders.remove();
}
