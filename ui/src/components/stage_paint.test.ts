import { afterEach, describe, expect, it, vi } from 'vitest';
import { paintStage, pixelCover } from './stage_paint';
import { FIT_VIEW, IDENTITY_TRANSFORM, tileFitScale } from '../rules/view_model';

describe('pixelCover', () => {
  // A grid cell of an odd width starts on a half pixel and has a fractional size; the canvas over
  // it must start and end on whole pixels and cover the cell.
  it.each([
    { what: 'a cell on whole pixels stays as it is', frame: { x: 6, y: 40, width: 631, height: 700 }, cover: [0, 0, 631, 700] },
    { what: 'a cell at a half pixel', frame: { x: 643.5, y: 40, width: 631.5, height: 700.25 }, cover: [-0.5, 0, 632, 701] },
    { what: 'a cell at a fraction of a pixel', frame: { x: 271.65625, y: 116, width: 256.671875, height: 136.328125 }, cover: [-0.65625, 0, 258, 137] },
    { what: 'layout rounding a hair off whole pixels', frame: { x: 642.9999999, y: 0, width: 10.0000001, height: 10 }, cover: [0, 0, 10, 10] },
  ])('$what', ({ frame, cover }) => {
    const got = pixelCover(frame);
    expect([got.x, got.y, got.width, got.height].map((v) => Math.round(v * 1e6) / 1e6)).toEqual(cover);
  });
});

describe('paintStage', () => {
  afterEach(() => vi.unstubAllGlobals());

  function canvasOf(width: number, height: number) {
    const drawn: string[] = [];
    const ctx = new Proxy({} as Record<string, unknown>, {
      get: (target, key: string) => {
        if (key in target) return target[key];
        if (key === 'getTransform') return () => ({ a: 1, d: 1, e: 0, f: 0 });
        if (key === 'createPattern') return () => null;
        return (...args: unknown[]) => drawn.push(`${key}(${args.length})`);
      },
      set: (target, key: string, value) => ((target[key] = value), true),
    });
    const canvas = { clientWidth: width, clientHeight: height, width: 0, height: 0, getContext: () => ctx };
    return { canvas: canvas as unknown as HTMLCanvasElement, drawn };
  }
  const picture = { naturalWidth: 6000, naturalHeight: 4000 } as HTMLImageElement;
  const colours = { background: '#000', edge: null };

  // A hidden stage (a workspace behind another tab) has no area: it shows nothing, and nothing
  // may be decided from a geometry that is not on the screen (at zero size the fit reads 1).
  it('answers nothing for a stage without area, and the geometry drawn for one with it', () => {
    vi.stubGlobal('window', { devicePixelRatio: 1 });
    vi.stubGlobal('document', { createElement: () => canvasOf(0, 0).canvas });
    const hidden = canvasOf(0, 0);
    expect(paintStage(hidden.canvas, picture, IDENTITY_TRANSFORM, FIT_VIEW, colours)).toBeNull();
    expect(hidden.drawn).not.toContain('drawImage(5)');
    const shown = canvasOf(619, 418);
    const painted = paintStage(shown.canvas, picture, IDENTITY_TRANSFORM, FIT_VIEW, colours, tileFitScale);
    expect(painted?.geometry.scale).toBeCloseTo(0.1, 9);
    expect(shown.drawn).toContain('drawImage(5)');
  });
});
