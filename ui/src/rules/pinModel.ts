import { clampOpacity, minimumPinSize, normaliseMaxEdge, pinSizeOf, WORK_AREA_MARGIN } from './pin_size';
import type { FitRule, Point, Rect, Size } from './view_model';

// Pure rules of pin windows: the options and session record the opening routine builds, and
// the zoom, pan, strip and cursor rules of the pin page.

export const PIN_CONTENT_HIDE_DELAY_MS = 1700;
export const PIN_CONTROLS_DELAY_MS = 150;
export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 32;
export const ZOOM_STEP = 1.2;

export type PinPosition = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right' | 'center';
export type ZoomMode = 'fit' | 'actual' | 'manual';
export type InteractionMode = 'default' | 'pan' | 'inspect';
export type PointerRegion = 'content' | 'controls' | 'outside';
export type StripPlacement = 'below-external' | 'above-external' | 'overlay-inside';
export type ControlsMode = 'full' | 'compact' | 'minimal';
export type PinCursor = 'default' | 'move' | 'grab' | 'grabbing' | 'crosshair';

export interface NormalisedPinOptions {
  position: string;
  size: Size | null;
  opacity: number;
  alwaysOnTop: boolean;
  focus: boolean;
  maxEdge: number;
}

export interface PinSession {
  pinId: string;
  snapshotPath: string;
  sourceKind: string;
  sourceTitle: string;
  initialWidth: number;
  initialHeight: number;
  capturedCssWidth: number;
  capturedCssHeight: number;
  snapshotPixelWidth: number;
  snapshotPixelHeight: number;
  initialOpacity: number;
  alwaysOnTop: boolean;
  focus: boolean;
  createdAt: number;
}

function validSize(value: unknown): Size | null {
  if (!value || typeof value !== 'object') return null;
  const { width, height } = value as Record<string, unknown>;
  if (typeof width !== 'number' || typeof height !== 'number') return null;
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) return null;
  return { width, height };
}

export function normalisePinOptions(options: Record<string, unknown> = {}): NormalisedPinOptions {
  return {
    position: typeof options.position === 'string' ? options.position : 'top-right',
    size: validSize(options.size),
    opacity: clampOpacity(options.opacity),
    alwaysOnTop: options.alwaysOnTop !== false,
    focus: options.focus !== false,
    maxEdge: normaliseMaxEdge(options.maxEdge),
  };
}

// Base-36 time, "-", six base-36 characters: safe in window labels and file names.
export function newPinId(nowMs: number, random: () => number = Math.random): string {
  let tail = '';
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `${Math.max(0, Math.floor(nowMs)).toString(36)}-${tail.slice(0, 6)}`;
}

// The window size: the given size grown to the minimum, else the pin size of the picture;
// each side then cut to the cap on its own.
export function pinWindowSize(picture: Size, options: NormalisedPinOptions, cap: Size): Size {
  const chosen = options.size ? minimumPinSize(options.size) : pinSizeOf(picture, options.maxEdge);
  return { width: Math.min(chosen.width, cap.width), height: Math.min(chosen.height, cap.height) };
}

export function pinWindowPosition(position: string, workArea: Rect, size: Size): Point {
  const m = WORK_AREA_MARGIN;
  const { x: x0, y: y0, width: W, height: H } = workArea;
  const left = x0 + m;
  const right = x0 + Math.max(m, W - size.width - m);
  const top = y0 + m;
  const bottom = y0 + Math.max(m, H - size.height - m);
  const at = (x: number, y: number): Point => ({ x: Math.round(x), y: Math.round(y) });
  switch (position) {
    case 'top-left': return at(left, top);
    case 'top-right': return at(right, top);
    case 'bottom-left': return at(left, bottom);
    case 'center': return at(x0 + Math.max(0, (W - size.width) / 2), y0 + Math.max(0, (H - size.height) / 2));
    default: return at(right, bottom);
  }
}

function num(record: Record<string, unknown>, key: string, fallback = 0): number {
  const v = record[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

// A stored or answered session, or null when it is not one (no id or no picture path).
export function parsePinSession(value: unknown): PinSession | null {
  let record = value;
  if (typeof value === 'string') {
    try {
      record = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) return null;
  const r = record as Record<string, unknown>;
  if (typeof r.pinId !== 'string' || r.pinId === '' || typeof r.snapshotPath !== 'string' || r.snapshotPath === '') {
    return null;
  }
  return {
    pinId: r.pinId,
    snapshotPath: r.snapshotPath,
    sourceKind: typeof r.sourceKind === 'string' ? r.sourceKind : 'single',
    sourceTitle: typeof r.sourceTitle === 'string' ? r.sourceTitle : '',
    initialWidth: num(r, 'initialWidth'),
    initialHeight: num(r, 'initialHeight'),
    capturedCssWidth: num(r, 'capturedCssWidth'),
    capturedCssHeight: num(r, 'capturedCssHeight'),
    snapshotPixelWidth: num(r, 'snapshotPixelWidth'),
    snapshotPixelHeight: num(r, 'snapshotPixelHeight'),
    initialOpacity: clampOpacity(r.initialOpacity),
    alwaysOnTop: r.alwaysOnTop !== false,
    focus: r.focus !== false,
    createdAt: num(r, 'createdAt'),
  };
}

export interface ScaleInput {
  mode: ZoomMode;
  manual: number;
  canvas: Size;
  natural: Size | null;
  captured: Size | null;
}

export function effectiveScale({ mode, manual, canvas, natural, captured }: ScaleInput): number {
  if (!natural || natural.width <= 0 || natural.height <= 0) return 1;
  if (mode === 'manual') return manual;
  if (mode === 'fit') {
    if (canvas.width <= 0 || canvas.height <= 0) return 1;
    return Math.min(canvas.width / natural.width, canvas.height / natural.height);
  }
  const cw = captured && captured.width > 0 ? captured.width : natural.width;
  const ch = captured && captured.height > 0 ? captured.height : natural.height;
  return Math.min(cw / natural.width, ch / natural.height);
}

// A pin's fit for the placement rule is the scale of its zoom mode, its zoom then 1: in the
// manual mode that scale is the zoom itself.
export function pinFit(mode: ZoomMode, manual: number, captured: Size | null): FitRule {
  return (canvas, natural) => effectiveScale({ mode, manual, canvas, natural, captured });
}

export function zoomedIn(scale: number): number {
  return Math.min(MAX_ZOOM, scale * ZOOM_STEP);
}

export function zoomedOut(scale: number): number {
  return Math.max(MIN_ZOOM, scale / ZOOM_STEP);
}

// The picture may move by half of what overhangs the window, on each axis.
export function clampPinPan(pan: Point, displayed: Size, canvas: Size): Point {
  const axis = (value: number, overhang: number): number => {
    const o = Math.max(0, overhang / 2);
    return o === 0 ? 0 : Math.min(o, Math.max(-o, value));
  };
  return { x: axis(pan.x, displayed.width - canvas.width), y: axis(pan.y, displayed.height - canvas.height) };
}

export function canPanRect(rect: Rect, canvas: Size): boolean {
  return rect.width > canvas.width || rect.height > canvas.height;
}

export function controlsModeFor(placement: StripPlacement, canvasWidth: number, maxWindowWidth: number): ControlsMode {
  if (placement === 'overlay-inside') {
    if (canvasWidth < 264) return 'minimal';
    return canvasWidth < 396 ? 'compact' : 'full';
  }
  if (maxWindowWidth >= 386) return 'full';
  return maxWindowWidth >= 254 ? 'compact' : 'minimal';
}

export interface StripState {
  dragging: boolean;
  panning: boolean;
  mode: InteractionMode;
  placement: StripPlacement;
}

// Inside the pin the strip would cover what is being panned or inspected.
export function stripEnabled({ dragging, panning, mode, placement }: StripState): boolean {
  if (dragging) return false;
  if (panning || mode === 'inspect') return placement !== 'overlay-inside';
  return true;
}

export function pinCursor(region: PointerRegion, mode: InteractionMode, panning: boolean): PinCursor {
  if (region !== 'content') return 'default';
  if (mode === 'inspect') return 'crosshair';
  if (mode === 'pan') return panning ? 'grabbing' : 'grab';
  return 'move';
}

// The mode once the pointer has left the pin or rested until the strip hid: pan mode stays
// until the user turns it off, or a rest would turn the next drag into a window move.
export function modeAfterLeaving(mode: InteractionMode): InteractionMode {
  return mode === 'pan' ? 'pan' : 'default';
}

export function doubleClickMode(mode: ZoomMode): ZoomMode {
  return mode === 'actual' ? 'fit' : 'actual';
}

// The image pixel under a canvas point, or null outside the picture.
export function pinPixelAt(point: Point, rect: Rect, natural: Size): Point | null {
  if (rect.width <= 0 || rect.height <= 0) return null;
  if (point.x < rect.x || point.y < rect.y || point.x >= rect.x + rect.width || point.y >= rect.y + rect.height) return null;
  const x = Math.floor(((point.x - rect.x) / rect.width) * natural.width);
  const y = Math.floor(((point.y - rect.y) / rect.height) * natural.height);
  return { x: Math.min(natural.width - 1, Math.max(0, x)), y: Math.min(natural.height - 1, Math.max(0, y)) };
}
