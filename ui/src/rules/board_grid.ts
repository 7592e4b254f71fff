// How many columns and rows the board (and its full-screen viewer) lays n tiles out in.

export const BOARD_LIMIT = 9;
const NARROW_WIDTH = 720;

export interface GridShape {
  columns: number;
  rows: number;
}

// null for an empty board; w is the grid's own width in CSS pixels (0 while not yet measured).
export function boardGrid(count: number, width: number): GridShape | null {
  const n = Math.max(0, Math.min(BOARD_LIMIT, Math.floor(count)));
  if (n === 0) return null;
  if (n > 1 && width > 0 && width < NARROW_WIDTH) return { columns: 2, rows: Math.ceil(n / 2) };
  if (n <= 3) return { columns: n, rows: 1 };
  if (n === 4) return { columns: 2, rows: 2 };
  if (n <= 6) return { columns: 3, rows: 2 };
  return { columns: 3, rows: 3 };
}
