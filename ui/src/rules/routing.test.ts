import { describe, expect, it } from 'vitest';
import { routeView } from './routing';

describe('routing', () => {
  it.each([
    ['fullscreen', 'fullscreen-viewer', 'fullscreen'],
    ['multi-fullscreen', 'multi-fullscreen-viewer', 'multi-fullscreen'],
    ['pin', 'main', 'pin'],
    [null, 'pin-12', 'pin'],
    [null, 'pin-controls-12', 'pin-controls'],
    ['pin-controls', 'other', 'pin-controls'],
    ['pin-controls', 'pin-4', 'pin'],
    ['fullscreen', 'pin-4', 'fullscreen'],
    [null, 'main', 'main'],
    ['settings', 'main', 'main'],
    [null, 'pinned', 'main'],
  ])('view %j label %s -> %s', (view, label, expected) => {
    expect(routeView(view, label)).toBe(expected);
  });
});
