import { describe, expect, it } from 'vitest';
import { boardGrid } from './board_grid';

describe('board grid', () => {
  // [n, wide (1200 px), narrow (700 px)] as columns x rows.
  it.each([
    [0, null, null],
    [1, '1x1', '1x1'],
    [2, '2x1', '2x1'],
    [3, '3x1', '2x2'],
    [4, '2x2', '2x2'],
    [5, '3x2', '2x3'],
    [6, '3x2', '2x3'],
    [7, '3x3', '2x4'],
    [8, '3x3', '2x4'],
    [9, '3x3', '2x5'],
    [12, '3x3', '2x5'],
  ])('%d tiles: %s wide, %s narrow', (n, wide, narrow) => {
    const shape = (w: number) => {
      const g = boardGrid(n, w);
      return g ? `${g.columns}x${g.rows}` : null;
    };
    expect(shape(1200)).toBe(wide);
    expect(shape(700)).toBe(narrow);
  });

  it('uses the wide layout while the width is not yet measured, and at 720 px', () => {
    expect(boardGrid(3, 0)).toEqual({ columns: 3, rows: 1 });
    expect(boardGrid(3, 720)).toEqual({ columns: 3, rows: 1 });
  });
});
