import { describe, expect, it } from 'vitest';
import { NEAR_MARGIN, ROW_HEIGHT, askOrder, revealRow, rowsInView, rowsNearView } from './list_window';

const H = ROW_HEIGHT;

describe('rows of the windowed list', () => {
  it.each([
    // scrollTop, height, count, in view, near view
    [0, 10 * H, 50_000, [0, 10], [0, 10 + Math.ceil(NEAR_MARGIN / H)]],
    [100 * H + 10, 10 * H, 50_000, [100, 111], [97, 113]],
    [49_990 * H, 10 * H, 50_000, [49_990, 50_000], [49_987, 50_000]],
    // a list shorter than the view, an empty one and one not laid out yet
    [0, 10 * H, 3, [0, 3], [0, 3]],
    [0, 10 * H, 0, [0, 0], [0, 0]],
    [0, 0, 100, [0, 0], [0, 0]],
    // overscrolled past the end while the list shrank
    [5000 * H, 10 * H, 20, [10, 20], [7, 20]],
  ])('at %d in a view %d high over %d rows', (scrollTop, height, count, view, near) => {
    const v = { scrollTop, height };
    expect(rowsInView(v, count)).toEqual({ start: view[0], end: view[1] });
    expect(rowsNearView(v, count)).toEqual({ start: near[0], end: near[1] });
  });

  it.each([
    // index, scrollTop, height, count, answer
    [5, 0, 10 * H, 100, null],
    [9, 0, 10 * H + 10, 100, null],
    [10, 0, 10 * H, 100, { top: H, smooth: true }],
    [3, 5 * H, 10 * H, 100, { top: 3 * H, smooth: true }],
    [25_000, 0, 10 * H, 50_000, { top: 25_001 * H - 10 * H, smooth: false }],
    [0, 25_000 * H, 10 * H, 50_000, { top: 0, smooth: false }],
    // a view lower than one row shows the row's top
    [4, 0, H / 2, 100, { top: 4 * H, smooth: false }],
    [-1, 0, 10 * H, 100, null],
    [100, 0, 10 * H, 100, null],
  ])('row %d from %d in a view %d high over %d rows', (index, scrollTop, height, count, answer) => {
    expect(revealRow(index, { scrollTop, height }, count)).toEqual(answer);
  });
});

describe('the order rows are asked in', () => {
  it.each([
    ['current in view: it, then outwards, then the margin nearest first', { start: 10, end: 15 }, { start: 8, end: 17 }, 12, 20, 0,
      [12, 11, 13, 10, 14, 15, 9, 16, 8]],
    ['current above the view: top to bottom', { start: 10, end: 13 }, { start: 9, end: 14 }, 2, 20, 0, [10, 11, 12, 13, 9]],
    ['current out of view with neighbours: they come last', { start: 10, end: 12 }, { start: 10, end: 12 }, 3, 20, 2,
      [10, 11, 3, 2, 4, 1, 5]],
    ['neighbours clamped to the list and not repeated', { start: 0, end: 3 }, { start: 0, end: 4 }, 1, 6, 8, [1, 0, 2, 3, 4, 5]],
    ['a current index past the end counts as the last', { start: 0, end: 2 }, { start: 0, end: 2 }, 9, 3, 1, [0, 1, 2]],
    ['an empty list asks nothing', { start: 0, end: 0 }, { start: 0, end: 0 }, 0, 0, 8, []],
  ])('%s', (_name, view, near, current, count, around, order) => {
    expect(askOrder(view, near, current, count, around)).toEqual(order);
  });
});
