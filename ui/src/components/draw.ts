import { checkerboardClip, drawingMatrix, type PixelSample, type Point, type Rect, type Size, type ViewTransform, hexOfColour } from '../rules/view_model';

export function drawImage(
  ctx: CanvasRenderingContext2D,
  image: CanvasImageSource & { naturalWidth: number; naturalHeight: number },
  centre: Point,
  scale: number,
  t: ViewTransform,
): void {
  const m = drawingMatrix({ width: image.naturalWidth, height: image.naturalHeight }, centre, scale, t);
  ctx.save();
  ctx.transform(m.a, m.b, m.c, m.d, m.e, m.f);
  // At its natural size, which a reduced copy reports as the full picture's.
  ctx.drawImage(image, 0, 0, image.naturalWidth, image.naturalHeight);
  ctx.restore();
}

// Two light and two dark cells of `size` device pixels, by size and colours; repeated as a
// pattern they make the board.
const checkerTiles = new Map<string, HTMLCanvasElement>();

function checkerTile(size: number, light: string, dark: string): HTMLCanvasElement {
  const key = `${size} ${light} ${dark}`;
  let tile = checkerTiles.get(key);
  if (!tile) {
    tile = document.createElement('canvas');
    tile.width = tile.height = size * 2;
    const t = tile.getContext('2d');
    if (t) {
      t.fillStyle = light;
      t.fillRect(0, 0, size * 2, size * 2);
      t.fillStyle = dark;
      t.fillRect(size, 0, size, size);
      t.fillRect(0, size, size, size);
    }
    checkerTiles.set(key, tile);
  }
  return tile;
}

// The 8 px cells under an image at rect, filled only where the canvas area shows them; the
// context's transform may scale and move, not turn. The pattern is laid in device pixels at a
// whole-pixel offset, so no resampling blurs the cell edges; a path of every dark cell cost a
// fitted photo's first frame about 20 ms.
export function drawCheckerboard(
  ctx: CanvasRenderingContext2D,
  rect: Rect,
  area: Size,
  cell = 8,
  light = '#ffffff',
  dark = '#e0e0e0',
): void {
  const clip = checkerboardClip(rect, area);
  if (!clip) return;
  const m = ctx.getTransform();
  const size = Math.max(1, Math.round(cell * m.a));
  const pattern = ctx.createPattern(checkerTile(size, light, dark), 'repeat');
  if (!pattern) return;
  // Dark cells are those with an odd column + row, counted from the image's corner.
  pattern.setTransform(new DOMMatrix([1, 0, 0, 1, Math.round(m.a * rect.x + m.e), Math.round(m.d * rect.y + m.f)]));
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = pattern;
  ctx.fillRect(m.a * clip.x + m.e, m.d * clip.y + m.f, m.a * clip.width, m.d * clip.height);
  ctx.restore();
}

export function strokeEdge(ctx: CanvasRenderingContext2D, rect: Rect, colour: string | null): void {
  if (!colour) return;
  ctx.save();
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1;
  ctx.strokeRect(rect.x - 0.5, rect.y - 0.5, rect.width + 1, rect.height + 1);
  ctx.restore();
}

let probe: CanvasRenderingContext2D | null = null;

// The picture's own pixel (x, y), in its natural coordinates, as the page decoded it (colours
// as shown): the canvas under the pointer holds a resampled or blended value, not the pixel.
// Throws when the picture's pixels are not readable.
export function samplePicture(image: CanvasImageSource, x: number, y: number): PixelSample | null {
  if (!probe) {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    probe = canvas.getContext('2d', { willReadFrequently: true });
  }
  if (!probe) return null;
  probe.clearRect(0, 0, 1, 1);
  probe.imageSmoothingEnabled = false;
  probe.drawImage(image, Math.floor(x), Math.floor(y), 1, 1, 0, 0, 1, 1);
  const data = probe.getImageData(0, 0, 1, 1).data;
  const r = data[0] ?? 0;
  const g = data[1] ?? 0;
  const b = data[2] ?? 0;
  return { r, g, b, hex: hexOfColour(r, g, b) };
}

export const deviceRatio = (): number => window.devicePixelRatio || 1;

// Sizes the backing store to the client size times the device ratio; answers the client size.
export function prepareCanvas(canvas: HTMLCanvasElement, minimum = 0): { ctx: CanvasRenderingContext2D; size: Size } | null {
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const ratio = deviceRatio();
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const w = Math.max(minimum, Math.round(width * ratio));
  const h = Math.max(minimum, Math.round(height * ratio));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, size: { width, height } };
}
