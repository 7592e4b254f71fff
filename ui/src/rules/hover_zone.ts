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

const within = (x: number, y: number, b: Box): boolean => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;

// A hover card stays while the pointer is over its trigger, over the card, or on the way
// between them: the gap straight across from one to the other. Edges count as inside.
export function insideHoverCard(x: number, y: number, trigger: Box, card: Box | null): boolean {
  if (within(x, y, trigger)) return true;
  if (!card) return false;
  if (within(x, y, card)) return true;
  const gap: Box = {
    left: Math.max(trigger.left, card.left),
    right: Math.min(trigger.right, card.right),
    top: Math.min(trigger.bottom, card.bottom),
    bottom: Math.max(trigger.top, card.top),
  };
  return within(x, y, gap);
}
