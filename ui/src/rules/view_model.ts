// Fit, zoom, pan, rotation and flips of one image on a canvas or a tile; pure, so every view
// draws and hit-tests the same way.

export interface Size {
  width: number;
  height: number;
}
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface ViewTransform {
  rotationDeg: number;
  flippedHorizontal: boolean;
  flippedVertical: boolean;
}
export interface ImageRecord {
  path: string;
  filename?: string;
  file_size?: number;
  modified_unix_nanos?: string | null;
  content_signature?: string | null;
}
export interface PixelSample {
  r: number;
  g: number;
  b: number;
  hex: string;
}
// A 2D affine matrix in canvas order: x' = a x + c y + e, y' = b x + d y + f.
export interface Matrix {
  a: number;
  b: number;
  c: number;
  d: number;
  e: number;
  f: number;
}

export const IDENTITY_TRANSFORM: ViewTransform = { rotationDeg: 0, flippedHorizontal: false, flippedVertical: false };
export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 100;

// Thumbnails, rows and metadata are keyed by this; a changed file gets a new key.
export function identityKey(image: ImageRecord | null | undefined): string {
  if (!image) return '';
  if (image.content_signature) return image.content_signature;
  return [image.path, image.file_size ?? '', image.modified_unix_nanos ?? ''].join(':');
}

export function isIdentityTransform(t: ViewTransform): boolean {
  return t.rotationDeg % 360 === 0 && !t.flippedHorizontal && !t.flippedVertical;
}

export function rotatedSize(natural: Size | null, t: ViewTransform): Size {
  if (!natural) return { width: 1, height: 1 };
  return t.rotationDeg % 180 !== 0
    ? { width: natural.height, height: natural.width }
    : { width: natural.width, height: natural.height };
}

// The stored size as the picture is shown: EXIF orientations 5 to 8 turn it a quarter.
export function orientedSize(stored: Size, orientation: unknown): Size {
  const turned = typeof orientation === 'number' && orientation >= 5 && orientation <= 8;
  return turned ? { width: stored.height, height: stored.width } : stored;
}

function multiply(m: Matrix, n: Matrix): Matrix {
  return {
    a: m.a * n.a + m.c * n.b,
    b: m.b * n.a + m.d * n.b,
    c: m.a * n.c + m.c * n.d,
    d: m.b * n.c + m.d * n.d,
    e: m.a * n.e + m.c * n.f + m.e,
    f: m.b * n.e + m.d * n.f + m.f,
  };
}

export function drawingMatrix(natural: Size, centre: Point, scale: number, t: ViewTransform): Matrix {
  const rad = (t.rotationDeg * Math.PI) / 180;
  // Quarter turns land on exact values, so hit-testing floors to the right pixel.
  const cos = Math.round(Math.cos(rad) * 1e12) / 1e12;
  const sin = Math.round(Math.sin(rad) * 1e12) / 1e12;
  let m: Matrix = { a: 1, b: 0, c: 0, d: 1, e: centre.x, f: centre.y };
  m = multiply(m, { a: t.flippedHorizontal ? -1 : 1, b: 0, c: 0, d: t.flippedVertical ? -1 : 1, e: 0, f: 0 });
  m = multiply(m, { a: cos, b: sin, c: -sin, d: cos, e: 0, f: 0 });
  m = multiply(m, { a: scale, b: 0, c: 0, d: scale, e: 0, f: 0 });
  return multiply(m, { a: 1, b: 0, c: 0, d: 1, e: -natural.width / 2, f: -natural.height / 2 });
}

export function invertMatrix(m: Matrix): Matrix | null {
  const det = m.a * m.d - m.b * m.c;
  if (!Number.isFinite(det) || det === 0) return null;
  return {
    a: m.d / det,
    b: -m.b / det,
    c: -m.c / det,
    d: m.a / det,
    e: (m.c * m.f - m.d * m.e) / det,
    f: (m.b * m.e - m.a * m.f) / det,
  };
}

export function applyMatrix(m: Matrix, p: Point): Point {
  return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f };
}

// The image pixel under a canvas point in views that rotate or flip; null outside the image.
export function pixelUnderPoint(point: Point, natural: Size, centre: Point, scale: number, t: ViewTransform): Point | null {
  const inverse = invertMatrix(drawingMatrix(natural, centre, scale, t));
  if (!inverse) return null;
  const p = applyMatrix(inverse, point);
  const x = Math.floor(p.x + 1e-9);
  const y = Math.floor(p.y + 1e-9);
  if (x < 0 || y < 0 || x > natural.width - 1 || y > natural.height - 1) return null;
  return { x, y };
}

export function fitScale(container: Size, image: Size, padding = 0): number {
  if (container.width <= 0 || container.height <= 0 || image.width <= 0 || image.height <= 0) return 1;
  return Math.min(
    Math.max(0, container.width - padding) / image.width,
    Math.max(0, container.height - padding) / image.height,
  );
}

export function imageRect(container: Size, image: Size, scale: number, pan: Point): Rect {
  const width = image.width * scale;
  const height = image.height * scale;
  return { x: (container.width - width) / 2 + pan.x, y: (container.height - height) / 2 + pan.y, width, height };
}

// A display scale within rounding error of one image pixel per CSS pixel, or per device pixel,
// made exact: a fit times its own inverse is a hair off, and the hair resamples every pixel.
export function exactScale(scale: number, ratio = 1): number {
  for (const exact of [1, 1 / ratio]) if (Math.abs(scale - exact) < 1e-9 * exact) return exact;
  return scale;
}

// The rectangle moved onto the device-pixel grid: centred in a box whose size differs from it by
// an odd number of pixels it would start half a pixel in, and every pixel would be blended.
export function snapToDevice(rect: Rect, ratio = 1): Rect {
  return { ...rect, x: Math.round(rect.x * ratio) / ratio, y: Math.round(rect.y * ratio) / ratio };
}

// The scale at which a picture fits an area: each surface has its own (the stage edge to edge,
// tiles and panes inside a margin, a pin by its zoom mode).
export type FitRule = (area: Size, picture: Size) => number;

export interface Placement {
  fit: number;
  scale: number;
  rect: Rect;
}

// Where a picture goes on a surface: its fit times the zoom, made exact, centred and panned, on
// whole device pixels. Every surface places its picture through this rule, so none can drift.
export function placePicture(area: Size, picture: Size, fit: FitRule, view: CanvasView, ratio = 1): Placement {
  const fitted = fit(area, picture);
  const scale = exactScale(fitted * view.zoom, ratio);
  const rect = snapToDevice(imageRect(area, picture, scale, { x: view.panX, y: view.panY }), ratio);
  return { fit: fitted, scale, rect };
}

export function rectCentre(rect: Rect): Point {
  return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
}

// Smoothing blends neighbours: off at one image pixel per CSS pixel (on a display of scale 2
// each pixel is then a 2 x 2 block of its own colour) or per device pixel, and from 4 up, where
// image pixels are drawn as hard squares.
export function smoothAt(scale: number, ratio = 1): boolean {
  return scale < 4 && scale !== 1 && scale * ratio !== 1;
}

export function clampPan(pan: Point, container: Size, displayed: Size): Point {
  const axis = (value: number, outer: number, inner: number) => {
    const half = Math.max(0, (inner - outer) / 2);
    return half > 0 ? Math.min(half, Math.max(-half, value)) : 0;
  };
  return { x: axis(pan.x, container.width, displayed.width), y: axis(pan.y, container.height, displayed.height) };
}

export function pixelAtPoint(point: Point, rect: Rect, natural: Size): Point | null {
  if (rect.width <= 0 || rect.height <= 0 || natural.width <= 0 || natural.height <= 0) return null;
  if (point.x < rect.x || point.x >= rect.x + rect.width || point.y < rect.y || point.y >= rect.y + rect.height) return null;
  const clamp = (v: number, max: number) => Math.min(max - 1, Math.max(0, v));
  return {
    x: clamp(Math.floor(((point.x - rect.x) / rect.width) * natural.width), natural.width),
    y: clamp(Math.floor(((point.y - rect.y) / rect.height) * natural.height), natural.height),
  };
}

export function hexOfColour(r: number, g: number, b: number): string {
  return `#${[r, g, b].map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0')).join('')}`;
}

// The part of rect inside area, where a checkerboard under it shows; null when none of it
// does. A zoomed-in image then costs the area, not its own size.
export function checkerboardClip(rect: Rect, area: Size): Rect | null {
  const left = Math.max(rect.x, 0);
  const top = Math.max(rect.y, 0);
  const right = Math.min(rect.x + rect.width, area.width);
  const bottom = Math.min(rect.y + rect.height, area.height);
  if (!(right > left && bottom > top)) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// ---- canvas view state ----

export interface CanvasView {
  zoom: number;
  panX: number;
  panY: number;
}

export const FIT_VIEW: CanvasView = { zoom: 1, panX: 0, panY: 0 };

export function zoomBy(view: CanvasView, factor: number): CanvasView {
  return { ...view, zoom: Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, view.zoom * factor)) };
}

export function actualSizeView(fit: number): CanvasView {
  return { zoom: fit > 0 ? 1 / fit : 1, panX: 0, panY: 0 };
}

// ---- tiles ----

export function tileFitScale(tile: Size, image: Size): number {
  if (tile.width <= 0 || tile.height <= 0 || image.width <= 0 || image.height <= 0) return 1;
  return Math.min(Math.max(1, tile.width - 18) / image.width, Math.max(1, tile.height - 18) / image.height);
}

export function tileRect(tile: Size, image: Size, view: CanvasView, ratio = 1): Rect & { scale: number; fitScale: number } {
  const { fit, scale, rect } = placePicture(tile, image, tileFitScale, view, ratio);
  return { ...rect, scale, fitScale: fit };
}

export function clampTileView(view: CanvasView, tile: Size, image: Size): CanvasView {
  const rect = tileRect(tile, image, view);
  const pan = clampPan({ x: view.panX, y: view.panY }, tile, rect);
  return { zoom: view.zoom, panX: pan.x, panY: pan.y };
}

export function tileAction(view: CanvasView, action: string, tile: Size, image: Size, step = 1.12): CanvasView {
  let next = view;
  if (action === 'zoom-in') next = zoomBy(view, step);
  else if (action === 'zoom-out') next = zoomBy(view, 1 / step);
  else if (action === 'fit') next = FIT_VIEW;
  else if (action === 'actual') next = actualSizeView(tileFitScale(tile, image));
  else if (action === 'center') next = { ...view, panX: 0, panY: 0 };
  return clampTileView(next, tile, image);
}

// ---- pixel loupe ----

export interface LoupeLayout {
  compact: boolean;
  width: number;
  height: number;
  left: number;
  top: number;
}

export function loupeLayout(
  pointer: Point,
  container: Size,
  { width = 136, height = 196, gap = 24, margin = 8 } = {},
): LoupeLayout {
  const compact = container.width < width + 2 * margin || container.height < height + 2 * margin;
  const w = compact ? Math.max(1, Math.min(148, container.width - 2 * margin)) : width;
  const h = compact ? Math.max(1, Math.min(58, container.height - 2 * margin)) : height;
  let left = pointer.x - gap - w;
  if (left < margin) left = Math.min(container.width - w - margin, pointer.x + gap);
  left = Math.max(margin, left);
  let top = pointer.y + h > container.height - margin ? pointer.y - h - gap : pointer.y;
  top = Math.max(margin, Math.min(container.height - h - margin, top));
  return { compact, width: w, height: h, left, top };
}

// A menu asked for by key opens on its item, where the pointer would be: a little in from the
// item's left edge, half way down.
export function menuAnchor(item: { left: number; top: number; width: number; height: number }): Point {
  return { x: item.left + Math.min(16, item.width / 2), y: item.top + item.height / 2 };
}

// Context menus stay 8 px inside the window.
export function placeMenu(at: Point, menu: Size, window: Size): Point {
  return {
    x: Math.max(8, Math.min(at.x, window.width - menu.width - 8)),
    y: Math.max(8, Math.min(at.y, window.height - menu.height - 8)),
  };
}
