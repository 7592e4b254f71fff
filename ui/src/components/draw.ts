import { checkerboardWindow, drawingMatrix, type PixelSample, type Point, type Rect, type Size, type ViewTransform, hexOfColour } from '../rules/view_model';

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

// The 8 px cells under an image at rect, filled only where the canvas area shows them. Plain
// rectangles rather than a pattern: a pattern is resampled under the device-scale transform and
// may blur the cell edges.
export function drawCheckerboard(
  ctx: CanvasRenderingContext2D,
  rect: Rect,
  area: Size,
  cell = 8,
  light = '#ffffff',
  dark = '#e0e0e0',
): void {
  const w = checkerboardWindow(rect, area, cell);
  if (!w) return;
  const { clip } = w;
  ctx.save();
  ctx.beginPath();
  ctx.rect(clip.x, clip.y, clip.width, clip.height);
  ctx.clip();
  ctx.fillStyle = light;
  ctx.fillRect(clip.x, clip.y, clip.width, clip.height);
  ctx.beginPath();
  for (let row = w.firstRow; row < w.firstRow + w.rows; row += 1) {
    // dark cells are those with an odd column + row
    for (let column = w.firstColumn + ((w.firstColumn + row + 1) % 2); column < w.firstColumn + w.columns; column += 2) {
      ctx.rect(rect.x + column * cell, rect.y + row * cell, cell, cell);
    }
  }
  ctx.fillStyle = dark;
  ctx.fill();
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

// The device pixel under a CSS point; throws when the canvas is tainted.
export function sampleCanvas(canvas: HTMLCanvasElement | null, x: number, y: number): PixelSample | null {
  const ctx = canvas?.getContext('2d');
  if (!canvas || !ctx) return null;
  const ratio = window.devicePixelRatio || 1;
  const px = Math.min(canvas.width - 1, Math.max(0, Math.round(x * ratio)));
  const py = Math.min(canvas.height - 1, Math.max(0, Math.round(y * ratio)));
  const data = ctx.getImageData(px, py, 1, 1).data;
  const r = data[0] ?? 0;
  const g = data[1] ?? 0;
  const b = data[2] ?? 0;
  return { r, g, b, hex: hexOfColour(r, g, b) };
}

// Sizes the backing store to the client size times the device ratio; answers the client size.
export function prepareCanvas(canvas: HTMLCanvasElement, minimum = 0): { ctx: CanvasRenderingContext2D; size: Size } | null {
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const w = Math.max(minimum, Math.round(width * ratio));
  const h = Math.max(minimum, Math.round(height * ratio));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, size: { width, height } };
}
