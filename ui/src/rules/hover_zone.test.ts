import { describe, expect, it } from 'vitest';
import { insideHoverCard, insideHoverZone } from './hover_zone';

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

describe('a hover card', () => {
  // A tile title and its information card 8 px below the header, partly wider than the title.
  const title = { left: 108, top: 2, right: 300, bottom: 24 };
  const card = { left: 104, top: 36, right: 464, bottom: 236 };
  it.each([
    ['on the title', 200, 10, true],
    ['in the gap straight below the title', 200, 30, true],
    ['on the card, past the title', 400, 100, true],
    ['on the card edge', 464, 236, true],
    ['in the gap beside the title', 350, 30, false],
    ['left of the title on its line', 100, 10, false],
    ['below the card', 200, 237, false],
  ])('%s', (_name, x, y, inside) => {
    expect(insideHoverCard(x, y, title, card)).toBe(inside);
  });

  it('before the card is shown only the trigger counts', () => {
    expect(insideHoverCard(200, 30, title, null)).toBe(false);
  });

  it('a card above its trigger keeps the gap above', () => {
    expect(insideHoverCard(200, 30, { left: 108, top: 40, right: 300, bottom: 60 }, { left: 104, top: 0, right: 464, bottom: 20 })).toBe(true);
  });
});
