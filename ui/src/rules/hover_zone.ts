export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Room around the gear and the panel so the pointer can travel between them without closing.
export const HOVER_MARGIN = { left: 40, right: 16, top: 8, bottom: 8 };

// Edges count as inside.
export function insideHoverZone(x: number, y: number, gear: Box, panel: Box | null): boolean {
  const boxes = panel ? [gear, panel] : [gear];
  const left = Math.min(...boxes.map((b) => b.left)) - HOVER_MARGIN.left;
  const right = Math.max(...boxes.map((b) => b.right)) + HOVER_MARGIN.right;
  const top = Math.min(...boxes.map((b) => b.top)) - HOVER_MARGIN.top;
  const bottom = Math.max(...boxes.map((b) => b.bottom)) + HOVER_MARGIN.bottom;
  return x >= left && x <= right && y >= top && y <= bottom;
}
