import { clampPan, fitScale, MAX_ZOOM, MIN_ZOOM, placePicture, type Point, type Rect, type Size } from './view_model';

// One zoom and pan for both compare panes; zoom 1 is each pane's own fit.
export interface SharedView {
  zoom: number;
  panX: number;
  panY: number;
}

export const FITTED: SharedView = { zoom: 1, panX: 0, panY: 0 };
const STEP = 1.25;
const MARGIN = 20;

export function paneFitScale(canvas: Size, content: Size): number {
  return fitScale(canvas, content, MARGIN);
}

export function paneRect(canvas: Size, content: Size, view: SharedView, ratio = 1): Rect {
  return placePicture(canvas, content, paneFitScale, view, ratio).rect;
}

// Pan kept so the content never leaves a gap on an axis where it overflows, and 0 where it fits.
export function clampView(view: SharedView, canvas: Size | null, content: Size | null): SharedView {
  if (!canvas || !content) return view;
  const scale = paneFitScale(canvas, content) * view.zoom;
  const pan = clampPan({ x: view.panX, y: view.panY }, canvas, {
    width: content.width * scale,
    height: content.height * scale,
  });
  return { zoom: view.zoom, panX: pan.x, panY: pan.y };
}

// Zoom steps hold the zoom in 0.05..100 on the side they move towards; actual size may leave it.
export function zoomIn(view: SharedView): SharedView {
  return { ...view, zoom: Math.min(view.zoom * STEP, MAX_ZOOM) };
}
export function zoomOut(view: SharedView): SharedView {
  return { ...view, zoom: Math.max(view.zoom / STEP, MIN_ZOOM) };
}

// One content pixel per CSS pixel in the given pane.
export function actualSize(canvas: Size | null, content: Size | null): SharedView {
  if (!canvas || !content) return { ...FITTED };
  const fit = paneFitScale(canvas, content);
  return { zoom: fit > 0 ? 1 / fit : 1, panX: 0, panY: 0 };
}

export interface PaneHit {
  x: number;
  y: number;
  relativeX: number;
  relativeY: number;
}

// The content pixel under a canvas point, with its relative place; none off the rectangle.
export function hitAt(point: Point, rect: Rect, content: Size): PaneHit | null {
  if (rect.width <= 0 || rect.height <= 0) return null;
  const relativeX = (point.x - rect.x) / rect.width;
  const relativeY = (point.y - rect.y) / rect.height;
  if (!(relativeX >= 0 && relativeX < 1 && relativeY >= 0 && relativeY < 1)) return null;
  return {
    x: sourcePixel(relativeX, content.width),
    y: sourcePixel(relativeY, content.height),
    relativeX,
    relativeY,
  };
}

export function sourcePixel(relative: number, natural: number): number {
  return Math.max(0, Math.min(natural - 1, Math.floor(relative * natural)));
}

// The source window that covers a rectangle of another shape: centred, scaled to cover.
export function coverRect(rect: Rect, image: Size): Rect {
  const factor = Math.max(rect.width / image.width, rect.height / image.height);
  const width = image.width * factor;
  const height = image.height * factor;
  return { x: rect.x + (rect.width - width) / 2, y: rect.y + (rect.height - height) / 2, width, height };
}
