import { describe, expect, it } from 'vitest';
import { insideHoverZone } from './hover_zone';

const gear = { left: 1000, top: 8, right: 1030, bottom: 38 };
const panel = { left: 700, top: 46, right: 1030, bottom: 600 };

describe('the settings hover zone', () => {
  it.each([
    ['40 px left of the panel', 660, 300, true],
    ['41 px left of the panel', 659, 300, false],
    ['16 px right of both', 1046, 20, true],
    ['17 px right of both', 1047, 20, false],
    ['the gap between gear and panel', 1015, 42, true],
    ['left of the gear above the panel top', 690, 20, true],
    ['8 px above the gear', 1010, 0, true],
    ['9 px below the panel', 800, 609, false],
  ])('%s', (_name, x, y, inside) => {
    expect(insideHoverZone(x, y, gear, panel)).toBe(inside);
  });

  it('without a panel only the gear counts', () => {
    expect(insideHoverZone(800, 300, gear, null)).toBe(false);
  });
});
