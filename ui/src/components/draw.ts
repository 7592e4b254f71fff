import { checkerboardCells, drawingMatrix, type PixelSample, type Point, type Rect, type Size, type ViewTransform, hexOfColour } from '../rules/view_model';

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
  ctx.drawImage(image, 0, 0);
  ctx.restore();
}

export function drawCheckerboard(
  ctx: CanvasRenderingContext2D,
  rect: Rect,
  cell = 8,
  light = '#ffffff',
  dark = '#e0e0e0',
): void {
  ctx.save();
  ctx.beginPath();
  ctx.rect(rect.x, rect.y, rect.width, rect.height);
  ctx.clip();
  for (const c of checkerboardCells(rect, cell)) {
    ctx.fillStyle = c.light ? light : dark;
    ctx.fillRect(c.x, c.y, cell, cell);
  }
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
