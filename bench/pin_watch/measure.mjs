// Ten pins in the real program, driven through the page's bridge; the program's CPU time read
// from /proc over one minute with their watchers running and one minute with them stopped.
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';
import { bridgeCall, makeFolders, mainWindowId, startApp, x11 } from '../../tests/e2e/webdriver/harness.mjs';

const PINS = 10;
const MINUTE_MS = 60000;

// A 1280x800 PNG, written by hand: grey rows under a zlib stream.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;  // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width * 3 + 1)] = 0;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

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
  const image = join(folders.root, 'pin.png');
  await writeFile(image, png(1280, 800));
  await mkdir(join(folders.visteloCache, 'pin-sessions'), { recursive: true });
  const call = async (cmd, args) => {
    const answer = await bridgeCall(app.driver, cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  };
  for (let i = 0; i < PINS; i++) {
    const id = `bench${i}`;
    await writeFile(join(folders.visteloCache, 'pin-sessions', `${id}.json`), JSON.stringify({
      pinId: id, snapshotPath: image, sourceKind: 'single', sourceTitle: 'pin.png', initialWidth: 320,
      initialHeight: 200, capturedCssWidth: 1280, capturedCssHeight: 800, snapshotPixelWidth: 1280,
      snapshotPixelHeight: 800, initialOpacity: 1.0, alwaysOnTop: true, focus: false, createdAt: Date.now(),
    }));
    await call('shell:window|create', {
      label: `pin-${id}`, url: `/?view=pin&id=${id}`, title: `Vistelo Pin ${id}`, width: 320, height: 200,
      x: 40 + (i % 4) * 360, y: 40 + Math.floor(i / 4) * 300, decorations: false, alwaysOnTop: true,
      skipTaskbar: true, focus: false,
    });
    await call('configure_pin_content_window', { pinId: id });
    await call('create_pin_controls_window', { pinId: id, controlsMode: 'full', alwaysOnTop: true });
  }
  await x11('xdotool', 'mousemove', '1590', '990');  // at rest, over no pin
  await new Promise((resolve) => setTimeout(resolve, 3000));  // let the pages settle
  for (let i = 0; i < PINS; i++) await call('start_pin_controls_monitor', { pinId: `bench${i}`, contentHideDelayMs: 1500 });
  const watched = await minute(app.pid);
  for (let i = 0; i < PINS; i++) await call('stop_pin_controls_monitor', { pinId: `bench${i}` });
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
