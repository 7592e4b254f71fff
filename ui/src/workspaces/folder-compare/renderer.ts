// Draws both compare panes with one zoom and pan: source images side by side, or in pane B the
// pair at its compare size, combined by "difference" compositing or at alpha 0.5.
import { deviceRatio, drawCheckerboard, samplePicture, strokeEdge } from '../../components/draw';
import { compareSize } from '../../rules/compare_size';
import { actualSize, clampView, coverRect, FITTED, hitAt, paneRect, sourcePixel, zoomIn, zoomOut, type PaneHit, type SharedView } from '../../rules/compare_view';
import { smoothAt, type PixelSample, type Rect, type Size } from '../../rules/view_model';
import { canvasBackground, imageEdgeStroke } from '../../theme/theme';

export type Side = 'A' | 'B';
export type CompareMode = 'side-by-side' | 'diff' | 'overlay';

export interface PaneDescription {
  side: Side;
  canvas: HTMLCanvasElement;
  contentSize: Size;
  displayRect: Rect;
  visibleCanvas: HTMLCanvasElement;
  sourceImage: HTMLImageElement | null;
  mode: 'source-image' | 'compare-canvas';
}

const sizeOf = (image: HTMLImageElement | null): Size | null =>
  image ? { width: image.naturalWidth, height: image.naturalHeight } : null;
const cssSize = (canvas: HTMLCanvasElement): Size => ({ width: canvas.clientWidth, height: canvas.clientHeight });

export class CompareRenderer {
  view: SharedView = { ...FITTED };
  active: Side | null = null;
  panning = false;
  mode: CompareMode = 'side-by-side';
  readonly canvas: Record<Side, HTMLCanvasElement | null> = { A: null, B: null };
  readonly image: Record<Side, HTMLImageElement | null> = { A: null, B: null };
  private frame = 0;
  private panStart = { x: 0, y: 0, panX: 0, panY: 0 };

  constructor(private readonly onView: () => void = () => undefined) {}

  compareSize(): Size | null {
    if (this.mode === 'side-by-side') return null;
    return compareSize(sizeOf(this.image.A), sizeOf(this.image.B));
  }

  contentOf(side: Side): Size | null {
    if (side === 'A') return sizeOf(this.image.A);
    return this.mode === 'side-by-side' ? sizeOf(this.image.B) : this.compareSize();
  }

  describe(side: Side): PaneDescription | null {
    const canvas = this.canvas[side];
    const content = this.contentOf(side);
    if (!canvas || !content) return null;
    const combined = side === 'B' && this.mode !== 'side-by-side';
    return {
      side,
      canvas,
      contentSize: content,
      displayRect: paneRect(cssSize(canvas), content, this.view, deviceRatio()),
      visibleCanvas: canvas,
      sourceImage: combined ? null : this.image[side],
      mode: combined ? 'compare-canvas' : 'source-image',
    };
  }

  // ---- drawing ----

  drawNow(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.drawPane('A');
    this.drawPane('B');
  }

  drawSoon(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.drawNow();
    });
  }

  private prepare(canvas: HTMLCanvasElement): { ctx: CanvasRenderingContext2D; size: Size } | null {
    const size = cssSize(canvas);
    if (size.width <= 0 || size.height <= 0) return null;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    const ratio = deviceRatio();
    canvas.width = Math.round(size.width * ratio);
    canvas.height = Math.round(size.height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = canvasBackground();
    ctx.fillRect(0, 0, size.width, size.height);
    return { ctx, size };
  }

  private drawPane(side: Side): void {
    const canvas = this.canvas[side];
    if (!canvas) return;
    const prepared = this.prepare(canvas);
    if (!prepared) return;
    const { ctx, size } = prepared;
    const a = this.image.A;
    const b = this.image.B;
    if (side === 'B' && this.mode !== 'side-by-side') {
      const common = this.compareSize();
      if (!a || !b || !common) return;
      const rect = paneRect(size, common, this.view, deviceRatio());
      const scale = rect.width / common.width;
      drawCheckerboard(ctx, rect, size);
      ctx.save();
      ctx.beginPath();
      ctx.rect(rect.x, rect.y, rect.width, rect.height);
      ctx.clip();
      ctx.imageSmoothingEnabled = smoothAt(scale, deviceRatio());
      ctx.imageSmoothingQuality = 'high';
      const ra = coverRect(rect, sizeOf(a)!);
      ctx.drawImage(a, ra.x, ra.y, ra.width, ra.height);
      const rb = coverRect(rect, sizeOf(b)!);
      if (this.mode === 'overlay') ctx.globalAlpha = 0.5;
      else ctx.globalCompositeOperation = 'difference';
      ctx.drawImage(b, rb.x, rb.y, rb.width, rb.height);
      ctx.globalAlpha = 1;
      ctx.globalCompositeOperation = 'source-over';
      ctx.restore();
      strokeEdge(ctx, rect, imageEdgeStroke());
      return;
    }
    const image = this.image[side];
    if (!image) return;
    const natural = sizeOf(image)!;
    const rect = paneRect(size, natural, this.view, deviceRatio());
    drawCheckerboard(ctx, rect, size);
    ctx.imageSmoothingEnabled = smoothAt(rect.width / natural.width, deviceRatio());
    ctx.drawImage(image, rect.x, rect.y, rect.width, rect.height);
    strokeEdge(ctx, rect, imageEdgeStroke());
  }

  // ---- view operations ----

  // A drag move tells nobody: nothing on the page but the canvases shows the pan.
  private apply(view: SharedView, notify = true): void {
    const side = this.active ?? 'A';
    const canvas = this.canvas[side];
    this.view = this.describe(side) && canvas ? clampView(view, cssSize(canvas), this.contentOf(side)) : view;
    this.drawNow();
    if (notify) this.onView();
  }

  fit(): void {
    this.view = { ...FITTED };
    this.drawNow();
    this.onView();
  }
  center(): void {
    this.view = { ...this.view, panX: 0, panY: 0 };
    this.drawNow();
    this.onView();
  }
  actual(): void {
    const side = this.active ?? 'A';
    const canvas = this.canvas[side];
    this.view = actualSize(canvas ? cssSize(canvas) : null, this.contentOf(side));
    this.drawNow();
    this.onView();
  }
  zoomIn(): void {
    this.apply(zoomIn(this.view));
  }
  zoomOut(): void {
    this.apply(zoomOut(this.view));
  }

  startPan(side: Side, x: number, y: number): void {
    this.active = side;
    this.panning = true;
    this.panStart = { x, y, panX: this.view.panX, panY: this.view.panY };
    this.onView();
  }
  movePan(x: number, y: number): void {
    if (!this.panning) return;
    const s = this.panStart;
    this.apply({ zoom: this.view.zoom, panX: s.panX + (x - s.x), panY: s.panY + (y - s.y) }, false);
  }
  endPan(): void {
    if (!this.panning) return;
    this.panning = false;
    this.onView();
  }

  reset(): void {
    this.view = { ...FITTED };
    this.active = null;
    this.panning = false;
    this.image.A = null;
    this.image.B = null;
  }

  // ---- pointer to pixels ----

  hit(side: Side, clientX: number, clientY: number): { description: PaneDescription; hit: PaneHit; point: { x: number; y: number } } | null {
    const description = this.describe(side);
    if (!description || description.mode === 'compare-canvas') return null;
    const bounds = description.canvas.getBoundingClientRect();
    const point = { x: clientX - bounds.left, y: clientY - bounds.top };
    const hit = hitAt(point, description.displayRect, description.contentSize);
    return hit ? { description, hit, point } : null;
  }

  // The source pixel at a relative place; null when unreadable.
  readSource(image: HTMLImageElement, relativeX: number, relativeY: number): PixelSample | null {
    try {
      return samplePicture(image, sourcePixel(relativeX, image.naturalWidth), sourcePixel(relativeY, image.naturalHeight));
    } catch {
      return null;
    }
  }

  // Whether the centre pixel of a loaded image can be read back.
  readable(image: HTMLImageElement): boolean {
    if (!image.naturalWidth || !image.naturalHeight) return false;
    return this.readSource(image, 0.5, 0.5) !== null;
  }
}
