import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { compareSize } from './compare_size';
import { canStepPair, directoryTargets, stepPair, type Positions } from './compare_steps';
import { actualSize, clampView, FITTED, hitAt, paneFitScale, zoomIn, zoomOut } from './compare_view';

// The case file the core's normalisation tests read.
const fixture = JSON.parse(
  readFileSync(new URL('../../../tests/fixtures/compare_sizes.json', import.meta.url), 'utf8'),
) as { cases: Array<{ name: string; a: [number, number]; b: [number, number]; size: [number, number] | null }> };

describe('compare size', () => {
  it.each(fixture.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const size = compareSize({ width: c.a[0], height: c.a[1] }, { width: c.b[0], height: c.b[1] });
    expect(size ? [size.width, size.height] : null).toEqual(c.size);
  });
});

describe('pair steps', () => {
  const at = (indexA: number, indexB: number, lengthA = 10, lengthB = 4): Positions => ({ indexA, indexB, lengthA, lengthB });

  it('in sync the longer list goes on alone, and a step back moves both', () => {
    let p = at(0, 0);
    for (let i = 0; i < 5; i += 1) p = { ...p, ...stepPair(p, 'sync', 1) };
    expect([p.indexA + 1, p.indexB + 1]).toEqual([6, 4]);
    p = { ...p, ...stepPair(p, 'sync', -1) };
    expect([p.indexA + 1, p.indexB + 1]).toEqual([5, 3]);
  });

  it.each([
    ['a-only moves A', at(2, 1), 'a-only', 1, { indexA: 3, indexB: 1 }],
    ['b-only moves B', at(2, 1), 'b-only', 1, { indexA: 2, indexB: 2 }],
    ['empty list stays at 0', at(0, 0, 0, 4), 'sync', 1, { indexA: 0, indexB: 1 }],
  ] as const)('%s', (_name, p, mode, d, expected) => {
    expect(stepPair(p, mode, d)).toEqual(expected);
  });

  it.each([
    ['sync forward while B has more', at(9, 2), 'sync', 1, true],
    ['sync forward at both ends', at(9, 3), 'sync', 1, false],
    ['sync back at the start', at(0, 0), 'sync', -1, false],
    ['a-only forward at the end of A', at(9, 0), 'a-only', 1, false],
    ['b-only back from 1', at(0, 1), 'b-only', -1, true],
    ['nothing listed', at(0, 0, 0, 0), 'sync', 1, false],
  ] as const)('can step: %s', (_name, p, mode, d, expected) => {
    expect(canStepPair(p, mode, d)).toBe(expected);
  });

  it('steps directory pairs only when both sides can follow', () => {
    const run1 = { parent: '/run1', folders: ['/run1/a', '/run1/b', '/run1/c'], currentIndex: 0 };
    const run2 = { parent: '/run2', folders: ['/run2/a', '/run2/b'], currentIndex: 1 };
    expect(directoryTargets(run1, { ...run2, currentIndex: 0 }, 1)).toEqual(['/run1/b', '/run2/b']);
    expect(directoryTargets(run1, run2, 1)).toBeNull();
    expect(directoryTargets(run1, null, 1)).toBeNull();
  });
});

describe('shared view', () => {
  const pane = { width: 1000, height: 800 };
  const tiny = { width: 10, height: 10 };

  it('actual size is not clamped, the zoom steps are', () => {
    expect(paneFitScale(pane, tiny)).toBe(78);
    const actual = actualSize(pane, tiny);
    expect(actual.zoom).toBeCloseTo(1 / 78, 12);
    expect(zoomOut(actual).zoom).toBe(0.05);
    expect(zoomIn(actual).zoom).toBeCloseTo((1 / 78) * 1.25, 12);
    let view = FITTED;
    for (let i = 0; i < 40; i += 1) view = zoomIn(view);
    expect(view.zoom).toBe(100);
    expect(zoomIn(FITTED).zoom).toBe(1.25);
  });

  it('pans only along an axis whose content overflows the pane', () => {
    const wide = { width: 2000, height: 100 };
    // Fit scale 0.49: at zoom 4 the width overflows, the height (196 px) does not.
    const view = clampView({ zoom: 4, panX: 5000, panY: 300 }, pane, wide);
    expect(view.panY).toBe(0);
    expect(view.panX).toBeCloseTo((2000 * 0.49 * 4 - 1000) / 2, 9);
    expect(clampView({ zoom: 1, panX: 30, panY: -30 }, pane, tiny)).toEqual({ zoom: 1, panX: 0, panY: 0 });
  });

  it('maps a point to the pixel at the same relative place, nothing off the image', () => {
    const rect = { x: 100, y: 100, width: 200, height: 100 };
    expect(hitAt({ x: 150, y: 175 }, rect, { width: 20, height: 10 })).toEqual({ x: 5, y: 7, relativeX: 0.25, relativeY: 0.75 });
    expect(hitAt({ x: 300, y: 150 }, rect, { width: 20, height: 10 })).toBeNull();
    expect(hitAt({ x: 99, y: 150 }, rect, { width: 20, height: 10 })).toBeNull();
  });
});
