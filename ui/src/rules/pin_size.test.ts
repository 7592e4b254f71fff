import { describe, expect, it } from 'vitest';
import { clampOpacity, clipToCanvas, minimumPinSize, normaliseMaxEdge, pinSizeOf, sizeWithinLimit, workAreaLimit } from './pin_size';

describe('pin sizes', () => {
  it.each([
    [0, 480],
    ['wide', 480],
    [Number.NaN, 480],
    [100, 320],
    [500, 500],
    [1000, 960],
    [640.4, 640],
  ])('maximum edge %j normalises to %d', (value, edge) => {
    expect(normaliseMaxEdge(value)).toBe(edge);
  });

  it.each([
    [{ width: 4000, height: 3000 }, { width: 480, height: 360 }],
    [{ width: 50, height: 40 }, { width: 120, height: 96 }],
    [{ width: 10, height: 1000 }, { width: 96, height: 9216 }],
  ])('an image of %j pins at %j', (image, size) => {
    expect(pinSizeOf(image)).toEqual(size);
  });

  it('caps each side by the work area less its margins', () => {
    const limit = workAreaLimit({ width: 3840, height: 2160 }, 2);
    expect(limit).toEqual({ width: 1872, height: 1032 });
    expect(workAreaLimit(null)).toEqual({ width: 4096, height: 4096 });
    expect(workAreaLimit({ width: 100, height: 100 }, Number.NaN)).toEqual({ width: 96, height: 96 });
    expect(sizeWithinLimit({ width: 10, height: 1000 }, limit)).toEqual({ width: 96, height: 1032 });
    expect(minimumPinSize({ width: 0, height: 0 })).toEqual({ width: 96, height: 96 });
  });

  it('clips to the canvas and clamps opacity', () => {
    expect(clipToCanvas({ x: -10, y: 5, width: 50, height: 50 }, { width: 30, height: 30 })).toEqual({
      x: 0,
      y: 5,
      width: 30,
      height: 25,
    });
    expect(clipToCanvas({ x: 40, y: 0, width: 5, height: 5 }, { width: 30, height: 30 })).toBeNull();
    expect([clampOpacity(2), clampOpacity(-1), clampOpacity('x')]).toEqual([1, 0, 1]);
  });
});
