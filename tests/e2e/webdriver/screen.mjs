// What the user sees, read back from the X server: the whole screen's pixels, and the place of a
// test picture on it. The picture is a 1 px black and white checkerboard in a 2 px pure red
// frame: the frame finds it, the checkerboard shows any resampling or half-pixel placement.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { pngBytes } from '../common/png.mjs';

const run = promisify(execFile);
const FRAME = 2;

export const framedChecker = (width, height) => (x, y) =>
  x < FRAME || y < FRAME || x >= width - FRAME || y >= height - FRAME ? [255, 0, 0] : (x + y) % 2 ? [255, 255, 255] : [0, 0, 0];

export const framedCheckerPng = (width, height) => pngBytes(width, height, framedChecker(width, height));

// The screen as {width, height, at(x, y) -> [r, g, b]}.
export async function screen() {
  const { stdout: size } = await run('xdotool', ['getdisplaygeometry']);
  const [width, height] = size.trim().split(/\s+/).map(Number);
  const { stdout } = await run('/usr/bin/import', ['-window', 'root', '-depth', '8', 'rgb:-'], {
    encoding: 'buffer',
    maxBuffer: width * height * 3 + 1024,
  });
  const at = (x, y) => {
    const i = (y * width + x) * 3;
    return [stdout[i], stdout[i + 1], stdout[i + 2]];
  };
  return { width, height, at };
}

const same = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

// The bounding box of the pure red pixels within `area` (default the whole screen), or null.
export function findFrame(shot, area = { x: 0, y: 0, width: shot.width, height: shot.height }) {
  let left = Infinity, top = Infinity, right = -1, bottom = -1;
  const x0 = Math.max(0, area.x), y0 = Math.max(0, area.y);
  const x1 = Math.min(shot.width, area.x + area.width), y1 = Math.min(shot.height, area.y + area.height);
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      if (!same(shot.at(x, y), [255, 0, 0])) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

// Why the framed checkerboard of width x height is not on the screen with each of its pixels a
// `scale` x `scale` block of its own value, or null when it is.
export function exactPictureFault(shot, width, height, scale, area) {
  const box = findFrame(shot, area);
  if (!box) return 'no picture frame on the screen';
  if (box.width !== width * scale || box.height !== height * scale) {
    return `the frame is ${box.width}x${box.height} device pixels, not ${width * scale}x${height * scale}`;
  }
  const pixel = framedChecker(width, height);
  let wrong = 0, first = '';
  for (let y = 0; y < box.height; y += 1) {
    for (let x = 0; x < box.width; x += 1) {
      const want = pixel(Math.floor(x / scale), Math.floor(y / scale));
      const got = shot.at(box.x + x, box.y + y);
      if (same(got, want)) continue;
      wrong += 1;
      if (!first) first = `device pixel (${x},${y}) of the picture is ${got} instead of ${want}`;
    }
  }
  return wrong === 0 ? null : `${wrong} of ${box.width * box.height} pixels differ; ${first}`;
}
