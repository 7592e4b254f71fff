// Ten pins in the real program, driven through the page's bridge; the program's CPU time read
// from /proc over one minute with their watchers running and one minute with them stopped.
import { readFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { makeFolders, mainWindowId, startApp, x11 } from '../../tests/e2e/webdriver/harness.mjs';
import { call, openPins, pinIds } from '../lib/pins.mjs';

const PINS = 10;
const MINUTE_MS = 60000;

async function cpuMs(pid) {
  const fields = (await readFile(`/proc/${pid}/stat`, 'utf8')).split(') ')[1].split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]);  // utime + stime
  return (ticks * 1000) / 100;  // USER_HZ is 100 on Linux
}

async function minute(pid) {
  const before = await cpuMs(pid);
  await new Promise((resolve) => setTimeout(resolve, MINUTE_MS));
  return (await cpuMs(pid)) - before;
}

const folders = await makeFolders();
const app = await startApp(folders);
try {
  await mainWindowId();
  await openPins(app, folders, PINS, { configure: true });
  await x11('xdotool', 'mousemove', '1590', '990');  // at rest, over no pin
  await new Promise((resolve) => setTimeout(resolve, 3000));  // let the pages settle
  for (const pinId of pinIds(PINS)) await call(app, 'start_pin_controls_monitor', { pinId, contentHideDelayMs: 1500 });
  const watched = await minute(app.pid);
  for (const pinId of pinIds(PINS)) await call(app, 'stop_pin_controls_monitor', { pinId });
  // Meanwhile the floor: as many bare threads that only sleep a tick and read the pointer.
  const floorRun = promisify(execFile)(join(process.env.VISTELO_BUILD_DIR, 'bench', 'pin_watch_floor'), [String(PINS), '60']);
  const idle = await minute(app.pid);
  const floor = Number((await floorRun).stdout.trim());
  const added = watched - idle;
  console.log(`pin_watch: ${PINS} watchers added ${(added / 1000).toFixed(3)} s of CPU in 60 s (goal <= 0.600 s)`);
  console.log(`bench pin_watch.cpu-60s: ours ${Math.round(watched)} ms, monitors stopped ${Math.round(idle)} ms, ` +
    `ratio ${(watched / Math.max(idle, 1)).toFixed(2)}`);
  console.log(`bench pin_watch.added-60s: ours ${Math.round(added)} ms, floor (${PINS} threads: 60 ms sleep + pointer query) ` +
    `${Math.round(floor)} ms, ratio ${(added / Math.max(floor, 1)).toFixed(2)}`);
} finally {
  await app.stop();
  await folders.remove();
}
