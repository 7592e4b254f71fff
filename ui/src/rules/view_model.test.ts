import { describe, expect, it } from 'vitest';
import {
  FIT_VIEW,
  actualSizeView,
  applyMatrix,
  checkerboardClip,
  clampPan,
  drawingMatrix,
  exactScale,
  fitScale,
  hexOfColour,
  identityKey,
  imageRect,
  invertMatrix,
  loupeLayout,
  menuAnchor,
  pixelAtPoint,
  pixelUnderPoint,
  placeMenu,
  rotatedSize,
  smoothAt,
  snapToDevice,
  tileAction,
  tileFitScale,
  zoomBy,
  type ViewTransform,
} from './view_model';

const T = (rotationDeg: number, flippedHorizontal = false, flippedVertical = false): ViewTransform => ({
  rotationDeg,
  flippedHorizontal,
  flippedVertical,
});

describe('identity key', () => {
  it.each([
    [{ path: '/a.jpg', file_size: 5, modified_unix_nanos: '9', content_signature: 'sig' }, 'sig'],
    [{ path: '/a.jpg', file_size: 5, modified_unix_nanos: '9', content_signature: '' }, '/a.jpg:5:9'],
    [{ path: '/a.jpg', file_size: 5, content_signature: '' }, '/a.jpg:5:'],
    [null, ''],
  ])('%j -> %s', (record, key) => {
    expect(identityKey(record)).toBe(key);
  });
});

describe('canvas view model', () => {
  it('swaps the sides of a quarter turn only', () => {
    expect(rotatedSize({ width: 400, height: 300 }, T(90))).toEqual({ width: 300, height: 400 });
    expect(rotatedSize({ width: 400, height: 300 }, T(180))).toEqual({ width: 400, height: 300 });
    expect(rotatedSize(null, T(0))).toEqual({ width: 1, height: 1 });
  });

  it.each([
    [{ width: 800, height: 600 }, { width: 400, height: 300 }, 0, 2],
    [{ width: 800, height: 600 }, { width: 1600, height: 600 }, 0, 0.5],
    [{ width: 820, height: 620 }, { width: 400, height: 300 }, 20, 2],
    [{ width: 0, height: 600 }, { width: 400, height: 300 }, 0, 1],
  ])('fit scale of %j around %j (padding %d) is %d', (container, image, padding, scale) => {
    expect(fitScale(container, image, padding)).toBeCloseTo(scale);
  });

  it('stops zoom steps at 0.05 and 100 of the fit scale', () => {
    let out = FIT_VIEW;
    let inward = FIT_VIEW;
    for (let i = 0; i < 100; i += 1) {
      out = zoomBy(out, 1 / 1.15);
      inward = zoomBy(inward, 1.15);
    }
    expect(out.zoom).toBe(0.05);
    expect(inward.zoom).toBe(100);
  });

  it('gives actual size as zoom 1 without a measurable canvas', () => {
    expect(actualSizeView(0).zoom).toBe(1);
    expect(actualSizeView(0.25).zoom).toBe(4);
  });

  it('pans a wide image only sideways, by half its overflow', () => {
    const container = { width: 500, height: 400 };
    const displayed = { width: 700, height: 300 };
    expect(clampPan({ x: 150, y: 50 }, container, displayed)).toEqual({ x: 100, y: 0 });
    expect(clampPan({ x: -150, y: -50 }, container, displayed)).toEqual({ x: -100, y: 0 });
  });

  it('centres the image rectangle and moves it by the pan', () => {
    expect(imageRect({ width: 500, height: 400 }, { width: 100, height: 50 }, 2, { x: 10, y: -5 })).toEqual({
      x: 160,
      y: 145,
      width: 200,
      height: 100,
    });
  });
});

describe('actual size on the device-pixel grid', () => {
  // A picture centred in a view whose size differs from its own by an odd number of pixels
  // starts half a pixel in; snapped, it starts on a whole device pixel at either display scale.
  it.each([
    // view, picture, device ratio, left edge before snapping, after
    [1280, 601, 1, 339.5, 340],
    [1280, 600, 1, 340, 340],
    [1281, 600, 1, 340.5, 341],
    [1281, 601, 1, 340, 340],
    [1281, 601, 2, 340, 340],
    [1280, 601, 2, 339.5, 339.5], // 679 device pixels: already whole
    [1280.5, 600, 2, 340.25, 340.5],
  ])('a %d px view and a %d px picture at ratio %d', (view, width, ratio, raw, snapped) => {
    const rect = imageRect({ width: view, height: 100 }, { width, height: 100 }, 1, { x: 0, y: 0 });
    expect(rect.x).toBe(raw);
    const placed = snapToDevice(rect, ratio);
    expect(placed.x).toBe(snapped);
    expect(Number.isInteger(placed.x * ratio)).toBe(true);
    expect(placed.width).toBe(width);
  });

  it('makes a fit times its own inverse exactly one pixel per CSS or device pixel', () => {
    const fit = fitScale({ width: 13, height: 100 }, { width: 1000, height: 1000 }); // 0.013
    const zoom = actualSizeView(fit).zoom;
    expect(fit * zoom).not.toBe(1);
    expect(exactScale(fit * zoom)).toBe(1);
    expect(exactScale((fit * zoom) / 2, 2)).toBe(0.5);
    expect(exactScale(1.0001)).toBe(1.0001);
  });

  it.each([
    [1, 1, false],
    [1, 2, false], // each pixel a 2 x 2 block of its own colour
    [0.5, 2, false],
    [0.5, 1, true],
    [2, 1, true],
    [3.99, 1, true],
    [4, 1, false],
  ])('smooths at scale %d and ratio %d: %s', (scale, ratio, smooth) => {
    expect(smoothAt(scale, ratio)).toBe(smooth);
  });
});

describe('drawing matrix and its inverse', () => {
  const natural = { width: 40, height: 20 };
  const centre = { x: 100, y: 80 };
  // Corner (0, 0) of the image under each transform, at scale 2: where it lands on the canvas.
  it.each([
    [T(0), { x: 60, y: 60 }],
    [T(90), { x: 120, y: 40 }],
    [T(180), { x: 140, y: 100 }],
    [T(270), { x: 80, y: 120 }],
    [T(0, true), { x: 140, y: 60 }],
    [T(0, false, true), { x: 60, y: 100 }],
    [T(90, true), { x: 80, y: 40 }],
  ])('%j maps the origin to %j and back', (t, corner) => {
    const m = drawingMatrix(natural, centre, 2, t);
    const p = applyMatrix(m, { x: 0, y: 0 });
    expect(p.x).toBeCloseTo(corner.x);
    expect(p.y).toBeCloseTo(corner.y);
    const back = applyMatrix(invertMatrix(m)!, corner);
    expect(back.x).toBeCloseTo(0);
    expect(back.y).toBeCloseTo(0);
  });

  it.each([
    [T(0), { x: 61, y: 61 }, { x: 0, y: 0 }],
    [T(90), { x: 119, y: 41 }, { x: 0, y: 0 }],
    [T(180), { x: 61, y: 61 }, { x: 39, y: 19 }],
    [T(0, true), { x: 61, y: 61 }, { x: 39, y: 0 }],
    [T(0), { x: 59, y: 61 }, null],
  ])('under %j the canvas point %j is image pixel %j', (t, point, pixel) => {
    expect(pixelUnderPoint(point, natural, centre, 2, t)).toEqual(pixel);
  });
});

describe('pixels, colours and the checkerboard', () => {
  it('finds the pixel inside the rectangle and nothing at its far edge', () => {
    const rect = { x: 10, y: 10, width: 100, height: 50 };
    expect(pixelAtPoint({ x: 10, y: 10 }, rect, { width: 10, height: 5 })).toEqual({ x: 0, y: 0 });
    expect(pixelAtPoint({ x: 109.9, y: 59.9 }, rect, { width: 10, height: 5 })).toEqual({ x: 9, y: 4 });
    expect(pixelAtPoint({ x: 110, y: 20 }, rect, { width: 10, height: 5 })).toBeNull();
  });

  it('writes two lowercase digits a channel', () => {
    expect(hexOfColour(255, 10, 0)).toBe('#ff0a00');
  });

  // The board's part inside the visible area, cut on every side.
  it.each([
    ['a whole 20 x 10 board', { x: 0, y: 0, width: 20, height: 10 }, { x: 0, y: 0, width: 20, height: 10 }],
    ['a board off the left and top', { x: -100, y: -13, width: 400, height: 400 }, { x: 0, y: 0, width: 300, height: 200 }],
    ['a board larger than the area on every side', { x: -1e6, y: -1e6, width: 3e6, height: 3e6 }, { x: 0, y: 0, width: 300, height: 200 }],
    ['a board at a fractional corner', { x: 10.5, y: 0.25, width: 16, height: 8 }, { x: 10.5, y: 0.25, width: 16, height: 8 }],
  ])('clips %s', (_, rect, clip) => {
    expect(checkerboardClip(rect, { width: 300, height: 200 })).toEqual(clip);
  });

  it('has nothing to show when the board is outside the area or empty', () => {
    const area = { width: 300, height: 200 };
    expect(checkerboardClip({ x: 300, y: 0, width: 50, height: 50 }, area)).toBeNull();
    expect(checkerboardClip({ x: -50, y: 0, width: 50, height: 50 }, area)).toBeNull();
    expect(checkerboardClip({ x: 0, y: 0, width: 0, height: 50 }, area)).toBeNull();
  });
});

describe('tile view model', () => {
  const tile = { width: 218, height: 118 };
  const image = { width: 400, height: 100 };
  it('fits inside the tile less 18 px and clamps every change', () => {
    expect(tileFitScale(tile, image)).toBeCloseTo(0.5);
    const zoomed = tileAction({ zoom: 4, panX: 900, panY: 900 }, 'center', tile, image);
    expect(zoomed).toEqual({ zoom: 4, panX: 0, panY: 0 });
    const far = tileAction({ zoom: 4, panX: 0, panY: 0 }, 'zoom-in', tile, image);
    expect(far.zoom).toBeCloseTo(4.48);
    expect(tileAction({ zoom: 1, panX: 50, panY: 0 }, 'fit', tile, image)).toEqual(FIT_VIEW);
    expect(tileAction(FIT_VIEW, 'actual', tile, image).zoom).toBeCloseTo(2);
  });
});

describe('loupe layout and menu placement', () => {
  it.each([
    ['compact in a narrow container', { x: 60, y: 20 }, { width: 150, height: 400 }, { compact: true, width: 134 }],
    ['left of the pointer', { x: 300, y: 20 }, { width: 600, height: 400 }, { compact: false, left: 140, top: 20 }],
    ['right of the pointer near the left edge', { x: 40, y: 20 }, { width: 600, height: 400 }, { left: 64 }],
    ['above the pointer near the bottom', { x: 300, y: 350 }, { width: 600, height: 400 }, { top: 130 }],
  ])('%s', (_name, pointer, container, expected) => {
    expect(loupeLayout(pointer, container)).toMatchObject(expected);
  });

  it.each([
    ['a list row', { left: 10, top: 200, width: 250, height: 62 }, { x: 26, y: 231 }],
    ['an item narrower than the inset', { left: 10, top: 0, width: 12, height: 20 }, { x: 16, y: 10 }],
  ])('opens a menu asked for by key on %s', (_name, item, at) => {
    expect(menuAnchor(item)).toEqual(at);
  });

  it('keeps a menu opened near the right edge 8 px inside', () => {
    expect(placeMenu({ x: 980, y: 100 }, { width: 178, height: 90 }, { width: 1000, height: 700 })).toEqual({
      x: 814,
      y: 100,
    });
  });
});
