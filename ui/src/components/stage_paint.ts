import { deviceRatio, drawCheckerboard, drawImage, prepareCanvas, strokeEdge } from './draw';
import {
  fitScale,
  placePicture,
  rectCentre,
  rotatedSize,
  smoothAt,
  type CanvasView,
  type FitRule,
  type Rect,
  type Size,
  type ViewTransform,
} from '../rules/view_model';
import { canvasBackground, imageEdgeStroke } from '../theme/theme';

export type StagePicture = HTMLImageElement;

// With no picture there is nothing to fit: the placeholder square stays at its own size.
const unfitted: FitRule = () => 1;

// Where a picture fits in a stage of `size`, turned and zoomed, on whole device pixels.
export function stageGeometry(
  size: Size,
  img: StagePicture | null,
  transform: ViewTransform,
  view: CanvasView,
  fit: FitRule = fitScale,
) {
  const natural = img ? { width: img.naturalWidth, height: img.naturalHeight } : null;
  const rotated = rotatedSize(natural, transform);
  const ratio = deviceRatio();
  const { fit: fitted, scale, rect } = placePicture(size, rotated, img ? fit : unfitted, view, ratio);
  return { img, natural, rotated, fit: fitted, scale, ratio, rect, centre: rectCentre(rect) };
}

export type StageGeometry = ReturnType<typeof stageGeometry>;

export interface StageColours {
  background: string;
  edge: string | null;
}

// Browse's stage, from the theme.
const themeColours = (): StageColours => ({ background: canvasBackground(), edge: imageEdgeStroke() });

// Fills the canvas with the stage colour and draws the picture over its checkerboard; the
// canvas's size in CSS pixels and the geometry drawn, or null when it has no 2-D context or no
// area: a hidden stage shows nothing, so nothing (a sharper picture, say) is decided from it.
// Browse and the picture painted at start before its workspace is built draw through this one
// function, so the hand-over from one to the other moves no pixel; the full-screen viewers and
// the Free Compare tiles too.
export function paintStage(
  canvas: HTMLCanvasElement,
  img: StagePicture | null,
  transform: ViewTransform,
  view: CanvasView,
  colours: StageColours = themeColours(),
  fit: FitRule = fitScale,
): { size: Size; geometry: StageGeometry } | null {
  const prepared = prepareCanvas(canvas);
  if (!prepared) return null;
  const { ctx, size } = prepared;
  if (size.width <= 0 || size.height <= 0) return null;
  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, size.width, size.height);
  const geometry = stageGeometry(size, img, transform, view, fit);
  if (!img) return { size, geometry };
  drawCheckerboard(ctx, geometry.rect, size);
  ctx.imageSmoothingEnabled = smoothAt(geometry.scale, geometry.ratio);
  drawImage(ctx, img, geometry.centre, geometry.scale, transform);
  strokeEdge(ctx, geometry.rect, colours.edge);
  return { size, geometry };
}

// The box over `frame` that starts and ends on whole CSS pixels (whole device pixels at every
// display scale GTK offers), relative to the frame's corner: a canvas laid out between pixels, or
// of a fractional size, as in a grid cell of an odd width, is resampled as it is composited, and
// every picture pixel is blended with its neighbour.
export function pixelCover(frame: Rect): Rect {
  const left = Math.floor(frame.x + 1e-6);
  const top = Math.floor(frame.y + 1e-6);
  const right = Math.ceil(frame.x + frame.width - 1e-6);
  const bottom = Math.ceil(frame.y + frame.height - 1e-6);
  return { x: left - frame.x, y: top - frame.y, width: right - left, height: bottom - top };
}

// Lays `canvas`, absolutely positioned in `frame` (which clips it), over the frame on whole
// pixels; answers the canvas's size.
export function coverFrame(canvas: HTMLCanvasElement, frame: HTMLElement): Size {
  const box = frame.getBoundingClientRect();
  const cover = pixelCover({ x: box.left, y: box.top, width: box.width, height: box.height });
  canvas.style.left = `${cover.x}px`;
  canvas.style.top = `${cover.y}px`;
  canvas.style.width = `${cover.width}px`;
  canvas.style.height = `${cover.height}px`;
  return { width: cover.width, height: cover.height };
}
