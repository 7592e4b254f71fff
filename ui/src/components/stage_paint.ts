import { deviceRatio, drawCheckerboard, drawImage, prepareCanvas, strokeEdge } from './draw';
import {
  exactScale,
  fitScale,
  imageRect,
  rectCentre,
  rotatedSize,
  smoothAt,
  snapToDevice,
  type CanvasView,
  type Size,
  type ViewTransform,
} from '../rules/view_model';
import { canvasBackground, imageEdgeStroke } from '../theme/theme';

export type StagePicture = HTMLImageElement;

// Where a picture fits in a stage of `size`, turned and zoomed, on whole device pixels.
export function stageGeometry(size: Size, img: StagePicture | null, transform: ViewTransform, view: CanvasView) {
  const natural = img ? { width: img.naturalWidth, height: img.naturalHeight } : null;
  const rotated = rotatedSize(natural, transform);
  const fit = img ? fitScale(size, rotated) : 1;
  const ratio = deviceRatio();
  const scale = exactScale(fit * view.zoom, ratio);
  const rect = snapToDevice(imageRect(size, rotated, scale, { x: view.panX, y: view.panY }), ratio);
  return { img, natural, rotated, fit, scale, ratio, rect, centre: rectCentre(rect) };
}

export type StageGeometry = ReturnType<typeof stageGeometry>;

export interface StageColours {
  background: string;
  edge: string | null;
}

// Browse's stage, from the theme.
const themeColours = (): StageColours => ({ background: canvasBackground(), edge: imageEdgeStroke() });

// Fills the canvas with the stage colour and draws the picture over its checkerboard; the
// canvas's size in CSS pixels and the geometry drawn, or null when it has no 2-D context.
// Browse and the picture painted at start before its workspace is built draw through this one
// function, so the hand-over from one to the other moves no pixel; the full-screen viewer too.
export function paintStage(
  canvas: HTMLCanvasElement,
  img: StagePicture | null,
  transform: ViewTransform,
  view: CanvasView,
  colours: StageColours = themeColours(),
): { size: Size; geometry: StageGeometry } | null {
  const prepared = prepareCanvas(canvas);
  if (!prepared) return null;
  const { ctx, size } = prepared;
  ctx.fillStyle = colours.background;
  ctx.fillRect(0, 0, size.width, size.height);
  const geometry = stageGeometry(size, img, transform, view);
  if (!img) return { size, geometry };
  drawCheckerboard(ctx, geometry.rect, size);
  ctx.imageSmoothingEnabled = smoothAt(geometry.scale, geometry.ratio);
  drawImage(ctx, img, geometry.centre, geometry.scale, transform);
  strokeEdge(ctx, geometry.rect, colours.edge);
  return { size, geometry };
}
