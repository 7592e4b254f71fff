import { describe, expect, it } from 'vitest';
import { compareZoneAt, zoneFromMarker } from './drop';
import { planExternalBatch } from './external_open';

describe('external-open batch plan', () => {
  it.each([
    ['three images in one folder open the first in Browse', ['/p/a.jpg', '/p/b.jpg', '/p/c.jpg'], [], { kind: 'image', image: '/p/a.jpg' }],
    ['images of two folders open Free Compare', ['/p/a.jpg', '/q/b.jpg'], [], { kind: 'multi', images: ['/p/a.jpg', '/q/b.jpg'] }],
    ['folders only open the first folder', [], ['/p', '/q'], { kind: 'folder', folder: '/p' }],
    ['nothing supported does nothing', [], [], { kind: 'none' }],
    ['duplicates count once', ['/p/a.jpg', '/p/a.jpg'], [], { kind: 'image', image: '/p/a.jpg' }],
    ['a root-level image has no folder', ['/a.jpg', '/b.jpg'], [], { kind: 'multi', images: ['/a.jpg', '/b.jpg'] }],
    ['a backslash is part of a Linux name', ['/p/x\\a.jpg', '/p/y\\b.jpg'], [], { kind: 'image', image: '/p/x\\a.jpg' }],
  ])('%s', (_name, images, folders, plan) => {
    expect(planExternalBatch(images, folders, 'linux')).toEqual(plan);
  });

  it('keeps the first nine of a larger mixed batch', () => {
    const images = Array.from({ length: 12 }, (_, i) => `/f${i}/img.png`);
    expect(planExternalBatch(images, [], 'linux')).toEqual({ kind: 'multi', images: images.slice(0, 9) });
  });

  it('splits at a backslash and folds case on Windows', () => {
    expect(planExternalBatch(['C:\\P\\a.jpg', 'c:/p/b.jpg'], [], 'windows')).toEqual({ kind: 'image', image: 'C:\\P\\a.jpg' });
  });
});

describe('drop zones', () => {
  const a = { left: 0, top: 50, right: 100, bottom: 300 };
  const b = { left: 120, top: 50, right: 220, bottom: 300 };

  it.each([
    [50, 100, 'compare-a'],
    [100, 50, 'compare-a'],
    [120, 300, 'compare-b'],
    [109, 100, 'compare-a'],
    [111, 100, 'compare-b'],
    [110, 100, 'compare-b'],
    [50, 301, null],
    [230, 100, null],
  ])('(%d, %d) -> %s', (x, y, zone) => {
    expect(compareZoneAt(x, y, a, b)).toBe(zone);
  });

  it('finds no zone when a pane is missing', () => {
    expect(compareZoneAt(10, 60, a, null)).toBeNull();
  });

  it.each([
    ['multi', 'single', 'multi'],
    [null, 'single', 'single'],
    ['bogus', 'multi', 'multi'],
    [null, 'compare', null],
  ] as const)('marker %j on %s -> %s', (marker, tab, zone) => {
    expect(zoneFromMarker(marker, tab)).toBe(zone);
  });
});
