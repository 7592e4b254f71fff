import type { Rect, Size } from './view_model';

// Sizes of pin windows, shared by the pin opening routine, the pin page and the setting.
export const MIN_PIN_EDGE = 96;
export const PIN_MAX_EDGE_CHOICES = [320, 480, 640, 800, 960] as const;
export const DEFAULT_PIN_MAX_EDGE = 480;
export const WORK_AREA_MARGIN = 24;

export function normaliseMaxEdge(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n) || n <= 0) return DEFAULT_PIN_MAX_EDGE;
  return Math.min(960, Math.max(320, Math.round(n)));
}

export function minimumPinSize(size: Size): Size {
  const width = Math.max(1, size.width);
  const height = Math.max(1, size.height);
  const factor = Math.max(1, MIN_PIN_EDGE / width, MIN_PIN_EDGE / height);
  return {
    width: Math.max(MIN_PIN_EDGE, Math.round(width * factor)),
    height: Math.max(MIN_PIN_EDGE, Math.round(height * factor)),
  };
}

export function pinSizeOf(image: Size, maxEdge: unknown = DEFAULT_PIN_MAX_EDGE): Size {
  const m = normaliseMaxEdge(maxEdge);
  const s = Math.min(1, m / Math.max(image.width, image.height));
  return minimumPinSize({ width: Math.round(image.width * s), height: Math.round(image.height * s) });
}

export function workAreaLimit(workArea: Size | null, scale?: number): Size {
  if (!workArea) return { width: 4096, height: 4096 };
  const k = typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? scale : 1;
  return {
    width: Math.max(MIN_PIN_EDGE, Math.round(workArea.width / k - 2 * WORK_AREA_MARGIN)),
    height: Math.max(MIN_PIN_EDGE, Math.round(workArea.height / k - 2 * WORK_AREA_MARGIN)),
  };
}

export function sizeWithinLimit(size: Size, limit: Size): Size {
  const min = minimumPinSize(size);
  return { width: Math.min(min.width, limit.width), height: Math.min(min.height, limit.height) };
}

export function intersectRects(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const width = Math.min(a.x + a.width, b.x + b.width) - x;
  const height = Math.min(a.y + a.height, b.y + b.height) - y;
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

export function clipToCanvas(rect: Rect, canvas: Size): Rect | null {
  return intersectRects(rect, { x: 0, y: 0, width: canvas.width, height: canvas.height });
}

export function inverseFitScale(container: Size, image: Size): number {
  if (container.width <= 0 || container.height <= 0) return 1;
  return Math.min(image.width / container.width, image.height / container.height);
}

export function isLargerThan(image: Size, container: Size): boolean {
  return image.width > container.width || image.height > container.height;
}

export function clampOpacity(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 1;
}
