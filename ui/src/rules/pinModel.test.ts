import { describe, expect, it } from 'vitest';
import {
  clampPinPan,
  controlsModeFor,
  effectiveScale,
  modeAfterLeaving,
  newPinId,
  normalisePinOptions,
  parsePinSession,
  pinCursor,
  pinPixelAt,
  pinWindowPosition,
  pinWindowSize,
  stripEnabled,
  zoomedIn,
  zoomedOut,
  type InteractionMode,
  type PointerRegion,
  type StripPlacement,
} from './pinModel';

const NO_CAP = { width: 4096, height: 4096 };

describe('pin page scale and zoom', () => {
  it.each([
    ['a ratio-2 snapshot at actual', 'actual', { width: 600, height: 400 }, { width: 300, height: 200 }, 0.5],
    ['an image pin at actual', 'actual', { width: 600, height: 400 }, { width: 600, height: 400 }, 1],
    ['actual without captured sizes', 'actual', { width: 600, height: 400 }, null, 1],
    ['fit in a 300 x 300 window', 'fit', { width: 600, height: 400 }, null, 0.5],
  ] as const)('%s', (_name, mode, natural, captured, scale) => {
    expect(effectiveScale({ mode, manual: 7, canvas: { width: 300, height: 300 }, natural, captured })).toBe(scale);
  });

  it('is 1 with no picture or an empty window at fit', () => {
    const base = { mode: 'fit', manual: 7, captured: null } as const;
    expect(effectiveScale({ ...base, canvas: { width: 300, height: 300 }, natural: null })).toBe(1);
    expect(effectiveScale({ ...base, canvas: { width: 0, height: 300 }, natural: { width: 10, height: 10 } })).toBe(1);
  });

  it('zooms by 1.2 from fit, capped at 32 and floored at 0.05', () => {
    const fit = effectiveScale({ mode: 'fit', manual: 1, canvas: { width: 500, height: 500 }, natural: { width: 500, height: 500 }, captured: null });
    expect(zoomedIn(fit)).toBeCloseTo(1.2);
    expect(zoomedIn(zoomedIn(fit))).toBeCloseTo(1.44);
    expect(zoomedIn(30)).toBe(32);
    expect(zoomedOut(0.055)).toBe(0.05);
  });

  it.each([
    ['within the overhang', { x: 40, y: -10 }, { x: 40, y: -10 }],
    ['beyond it', { x: 400, y: -400 }, { x: 100, y: -50 }],
  ])('keeps a pan %s', (_name, pan, kept) => {
    expect(clampPinPan(pan, { width: 500, height: 400 }, { width: 300, height: 300 })).toEqual(kept);
  });

  it('has no pan on an axis that fits', () => {
    expect(clampPinPan({ x: 20, y: 20 }, { width: 200, height: 400 }, { width: 300, height: 300 })).toEqual({ x: 0, y: 20 });
  });

  it('maps a canvas point to the image pixel under it', () => {
    const rect = { x: 10, y: 10, width: 200, height: 100 };
    expect(pinPixelAt({ x: 10, y: 10 }, rect, { width: 20, height: 10 })).toEqual({ x: 0, y: 0 });
    expect(pinPixelAt({ x: 209.9, y: 109.9 }, rect, { width: 20, height: 10 })).toEqual({ x: 19, y: 9 });
    expect(pinPixelAt({ x: 5, y: 50 }, rect, { width: 20, height: 10 })).toBeNull();
  });
});

describe('pin strip rules', () => {
  it.each([
    ['overlay-inside', 250, 9999, 'minimal'],
    ['overlay-inside', 300, 9999, 'compact'],
    ['overlay-inside', 400, 0, 'full'],
    ['below-external', 0, 253, 'minimal'],
    ['below-external', 0, 254, 'compact'],
    ['above-external', 0, 385, 'compact'],
    ['above-external', 0, 386, 'full'],
  ] as const)('%s with canvas %d and maximum %d is %s', (placement, canvas, max, mode) => {
    expect(controlsModeFor(placement, canvas, max)).toBe(mode);
  });

  it.each([
    [{ dragging: true, panning: false, mode: 'default', placement: 'below-external' }, false],
    [{ dragging: false, panning: true, mode: 'pan', placement: 'overlay-inside' }, false],
    [{ dragging: false, panning: true, mode: 'pan', placement: 'below-external' }, true],
    [{ dragging: false, panning: false, mode: 'inspect', placement: 'overlay-inside' }, false],
    [{ dragging: false, panning: false, mode: 'inspect', placement: 'above-external' }, true],
    [{ dragging: false, panning: false, mode: 'pan', placement: 'overlay-inside' }, true],
    [{ dragging: false, panning: false, mode: 'default', placement: 'overlay-inside' }, true],
  ] as const)('enabled for %j is %s', (state, enabled) => {
    expect(stripEnabled(state)).toBe(enabled);
  });

  it.each([
    ['controls', 'inspect', false, 'default'],
    ['outside', 'default', false, 'default'],
    ['content', 'inspect', false, 'crosshair'],
    ['content', 'pan', true, 'grabbing'],
    ['content', 'pan', false, 'grab'],
    ['content', 'default', false, 'move'],
  ] as const)('cursor in %s, %s, panning %s is %s', (region, mode, panning, cursor) => {
    expect(pinCursor(region as PointerRegion, mode as InteractionMode, panning)).toBe(cursor);
  });

  // A rest or the pointer leaving the pin ends inspecting, but pan mode is the user's to end.
  it.each([
    ['pan', 'pan'],
    ['inspect', 'default'],
    ['default', 'default'],
  ] as const)('after the pointer left or rested, %s mode is %s', (mode, after) => {
    expect(modeAfterLeaving(mode)).toBe(after);
  });

  // Placements the core may send that the page does not know count as outside the pin.
  it('treats an unknown placement as outside', () => {
    expect(controlsModeFor('sideways' as StripPlacement, 100, 400)).toBe('full');
  });
});

describe('pin opening rules', () => {
  it.each([
    ['a 40 x 30 region', { width: 40, height: 30 }, {}, { width: 128, height: 96 }],
    ['a 2000 x 1000 image', { width: 2000, height: 1000 }, {}, { width: 480, height: 240 }],
    ['a given 50 x 200 size', { width: 2000, height: 1000 }, { size: { width: 50, height: 200 } }, { width: 96, height: 384 }],
    ['maximum edge 1200', { width: 2000, height: 1000 }, { maxEdge: 1200 }, { width: 960, height: 480 }],
    ['maximum edge 100', { width: 2000, height: 1000 }, { maxEdge: 100 }, { width: 320, height: 160 }],
    ['maximum edge 0', { width: 2000, height: 1000 }, { maxEdge: 0 }, { width: 480, height: 240 }],
    ['maximum edge "x"', { width: 2000, height: 1000 }, { maxEdge: 'x' }, { width: 480, height: 240 }],
  ])('%s gives its window size', (_name, picture, options, size) => {
    expect(pinWindowSize(picture, normalisePinOptions(options), NO_CAP)).toEqual(size);
  });

  it('cuts only the side that passes the cap', () => {
    expect(pinWindowSize({ width: 300, height: 900 }, normalisePinOptions({}), { width: 1000, height: 400 }))
      .toEqual({ width: 160, height: 400 });
  });

  it('fills in the defaults and clamps the opacity', () => {
    expect(normalisePinOptions({})).toEqual({ position: 'top-right', size: null, opacity: 1, alwaysOnTop: true, focus: true, maxEdge: 480 });
    expect(normalisePinOptions({ opacity: 3, focus: false, size: { width: 0, height: 5 } })).toMatchObject({ opacity: 1, focus: false, size: null });
  });

  it.each([
    ['top-left', { x: 124, y: 74 }],
    ['top-right', { x: 1376, y: 74 }],
    ['bottom-left', { x: 124, y: 776 }],
    ['bottom-right', { x: 1376, y: 776 }],
    ['sideways', { x: 1376, y: 776 }],
    ['center', { x: 750, y: 425 }],
  ])('places %s in the work area', (position, at) => {
    expect(pinWindowPosition(position, { x: 100, y: 50, width: 1600, height: 900 }, { width: 300, height: 150 })).toEqual(at);
  });

  it('puts a centred window wider than the work area at its left edge', () => {
    expect(pinWindowPosition('center', { x: 100, y: 50, width: 200, height: 900 }, { width: 300, height: 150 })).toEqual({ x: 100, y: 425 });
  });

  it('makes ids of base-36 time and six random characters', () => {
    expect(newPinId(1_700_000_000_000, () => 0.999)).toBe(`${(1_700_000_000_000).toString(36)}-zzzzzz`);
    expect(newPinId(Date.now())).toMatch(/^[0-9a-z]+-[0-9a-z]{6}$/);
  });

  it.each([
    ['text that is not JSON', '{"pinId": '],
    ['a record without a picture', { pinId: 'a' }],
    ['a list', ['a']],
    ['nothing', null],
  ])('reads %s as no session', (_name, value) => {
    expect(parsePinSession(value)).toBeNull();
  });

  it('reads a stored record with its defaults', () => {
    expect(parsePinSession(JSON.stringify({ pinId: 'a', snapshotPath: '/p.png', initialOpacity: 'x' }))).toMatchObject({
      pinId: 'a', snapshotPath: '/p.png', initialOpacity: 1, alwaysOnTop: true, focus: true, capturedCssWidth: 0,
    });
  });
});
