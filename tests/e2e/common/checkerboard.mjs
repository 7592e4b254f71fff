// Reads a row of canvas pixels under a transparent picture as runs of the checkerboard's light
// (255) and dark (224) cells and of anything else, and checks that its cells are `cell` device
// pixels wide with at most one blended pixel at an edge.
export function checkerRuns(row) {
  const kind = ([r, g, b]) => {
    const near = (v) => Math.abs(r - v) <= 1 && Math.abs(g - v) <= 1 && Math.abs(b - v) <= 1;
    return near(255) ? 'L' : near(224) ? 'D' : 'X';
  };
  const runs = [];
  for (const pixel of row) {
    const k = kind(pixel);
    if (runs.at(-1)?.kind === k) runs.at(-1).length += 1;
    else runs.push({ kind: k, length: 1 });
  }
  return runs;
}

// The row is all checkerboard from edge to edge (the picture covers it).
export const coversRow = (runs) => runs.length > 2 && runs[0].kind !== 'X' && runs.at(-1).kind !== 'X';

// Why the runs are not crisp cells of `cell` pixels, or null when they are.
export function crispCellsFault(runs, cell) {
  const described = runs.map((r) => `${r.kind}${r.length}`).join(' ');
  if (runs.some((r) => r.kind === 'X' && r.length > 1)) return `an edge blends over more than one pixel: ${described}`;
  const inner = runs.filter((r) => r.kind !== 'X').slice(1, -1);
  if (inner.length < 4) return `too few cells: ${described}`;
  if (inner.some((r) => r.length < cell - 1 || r.length > cell)) return `cells not ${cell} pixels wide: ${described}`;
  return null;
}
