import { describe, expect, it } from 'vitest';
import {
  BOARD_ZOOM_STEP,
  CommandFollower,
  applyAction,
  naturalSizeOf,
  panTo,
  scaleBadge,
  wheelZoom,
} from './board_tile';
import { FIT_VIEW, tileFitScale } from './view_model';

const tile = { width: 400, height: 300 };
const big = { width: 4000, height: 3000 };

describe('board tile geometry', () => {
  it('shows 1:1 of a 4000 px picture in a 400 px tile as zoom 1/f and "100%"', () => {
    const f = tileFitScale(tile, big);
    expect(f).toBeCloseTo(282 / 3000);
    const actual = applyAction(FIT_VIEW, 'actual', tile, big, BOARD_ZOOM_STEP);
    expect(actual.zoom).toBeCloseTo(1 / f);
    expect(scaleBadge(actual, tile, big)).toBe('100%');
    expect(scaleBadge(FIT_VIEW, tile, big)).toBe('9%');
    expect(scaleBadge(actual, tile, null)).toBe('100%');
  });

  it('keeps zoom within 0.05 and 100 of fit and a fitted picture unpannable', () => {
    let out = FIT_VIEW;
    let inward = FIT_VIEW;
    for (let i = 0; i < 60; i += 1) {
      out = applyAction(out, 'zoom-out', tile, big, BOARD_ZOOM_STEP);
      inward = wheelZoom(inward, -1, tile, big, BOARD_ZOOM_STEP);
    }
    expect(out.zoom).toBe(0.05);
    expect(inward.zoom).toBe(100);
    expect(panTo(FIT_VIEW, 80, -40, tile, big)).toEqual({ zoom: 1, panX: 0, panY: 0 });
  });

  it('clamps the pan to half the overhang on each axis', () => {
    const zoomed = { zoom: 2, panX: 0, panY: 0 };
    // fit 282/3000, so drawn 752 x 564 in 400 x 300: half overhangs 176 and 132
    expect(panTo(zoomed, 500, -500, tile, big)).toEqual({ zoom: 2, panX: 176, panY: -132 });
    expect(panTo(zoomed, -50, 20, tile, big)).toEqual({ zoom: 2, panX: -50, panY: 20 });
  });

  it('sizes by the picture, else the metadata, else 1 x 1', () => {
    expect(naturalSizeOf(big, { width: 10, height: 10 })).toEqual(big);
    expect(naturalSizeOf(null, { width: 10, height: 20 })).toEqual({ width: 10, height: 20 });
    expect(naturalSizeOf(null, { width: 0, height: 0 })).toEqual({ width: 1, height: 1 });
  });
});

describe('view commands on a tile', () => {
  it('spends a command seen before the picture loaded; it never applies later', () => {
    const follower = new CommandFollower();
    expect(follower.take({ seq: 1, action: 'actual' }, false)).toBeNull();
    expect(follower.take({ seq: 1, action: 'actual' }, true)).toBeNull();
    expect(follower.take({ seq: 2, action: 'center' }, true)).toBe('center');
    expect(follower.take({ seq: 2, action: 'center' }, true)).toBeNull();
  });

  it('never replays the command standing when the tile appeared', () => {
    const follower = new CommandFollower({ seq: 4, action: 'actual' });
    expect(follower.take({ seq: 4, action: 'actual' }, true)).toBeNull();
    expect(follower.take({ seq: 5, action: 'fit' }, true)).toBe('fit');
  });
});
