// One tile's geometry and the board-wide view commands it follows; shared by the board
// (zoom step 1.15) and the full-screen viewer (1.12).
import { clampTileView, tileAction, tileRect, zoomBy, type CanvasView, type Size } from './view_model';

export const BOARD_ZOOM_STEP = 1.15;
export const VIEWER_ZOOM_STEP = 1.12;
export const VIEW_ACTIONS = ['zoom-in', 'zoom-out', 'fit', 'actual', 'center'] as const;
export type ViewAction = (typeof VIEW_ACTIONS)[number];

export interface ViewCommand {
  seq: number;
  action: string;
}
export const NO_COMMAND: ViewCommand = { seq: 0, action: '' };

export function isViewAction(value: unknown): value is ViewAction {
  return typeof value === 'string' && (VIEW_ACTIONS as readonly string[]).includes(value);
}

// The size geometry works with: the loaded picture's, else the metadata's, else 1 x 1.
export function naturalSizeOf(picture: Size | null, metadata?: { width?: number; height?: number }): Size {
  if (picture && picture.width > 0 && picture.height > 0) return picture;
  const w = metadata?.width ?? 0;
  const h = metadata?.height ?? 0;
  return w > 0 && h > 0 ? { width: w, height: h } : { width: 1, height: 1 };
}

// Follows commands by seq. A command seen before the picture has loaded is spent without
// effect: geometry on the placeholder size would leave "actual" at a meaningless zoom.
export class CommandFollower {
  private lastSeq: number;

  // A tile that appears later starts past the command already standing.
  constructor(current: ViewCommand = NO_COMMAND) {
    this.lastSeq = current.seq;
  }

  take(command: ViewCommand, loaded: boolean): ViewAction | null {
    if (command.seq === this.lastSeq) return null;
    this.lastSeq = command.seq;
    return loaded && isViewAction(command.action) ? command.action : null;
  }
}

export function applyAction(view: CanvasView, action: ViewAction, tile: Size, picture: Size, step: number): CanvasView {
  return tileAction(view, action, tile, picture, step);
}

// `turn` as verticalTurn gives it: -1 zooms in, 1 out.
export function wheelZoom(view: CanvasView, turn: number, tile: Size, picture: Size, step: number): CanvasView {
  return clampTileView(zoomBy(view, turn < 0 ? step : 1 / step), tile, picture);
}

export function panTo(view: CanvasView, panX: number, panY: number, tile: Size, picture: Size): CanvasView {
  return clampTileView({ zoom: view.zoom, panX, panY }, tile, picture);
}

// The scale badge: the effective scale as a whole percentage, "100%" with no picture.
export function scaleBadge(view: CanvasView, tile: Size, picture: Size | null): string {
  if (!picture || tile.width <= 0 || tile.height <= 0) return '100%';
  return `${Math.round(tileRect(tile, picture, view).scale * 100)}%`;
}
