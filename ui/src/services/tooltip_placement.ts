export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';
export type TooltipPlacement = TooltipSide | 'auto';

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

const MARGIN = 6;
const GAP = 7;
const NEED = GAP + MARGIN;

export function chooseSide(requested: TooltipPlacement, anchor: Rect, tip: Size, view: Size): TooltipSide {
  if (requested !== 'auto') return requested;
  if (view.height - anchor.bottom >= tip.height + NEED) return 'bottom';
  if (anchor.top >= tip.height + NEED) return 'top';
  if (view.width - anchor.right >= tip.width + NEED) return 'right';
  return 'left';
}

function clamp(value: number, low: number, high: number): number {
  // A tooltip larger than the window keeps the low edge, so its start stays readable.
  return Math.max(low, Math.min(value, high));
}

export function placeTooltip(
  requested: TooltipPlacement,
  anchor: Rect,
  tip: Size,
  view: Size,
): { side: TooltipSide; x: number; y: number } {
  const side = chooseSide(requested, anchor, tip, view);
  const centreX = (anchor.left + anchor.right) / 2 - tip.width / 2;
  const centreY = (anchor.top + anchor.bottom) / 2 - tip.height / 2;
  let x: number;
  let y: number;
  switch (side) {
    case 'bottom':
      x = centreX;
      y = anchor.bottom + GAP;
      break;
    case 'top':
      x = centreX;
      y = anchor.top - GAP - tip.height;
      break;
    case 'right':
      x = anchor.right + GAP;
      y = centreY;
      break;
    case 'left':
      x = anchor.left - GAP - tip.width;
      y = centreY;
      break;
  }
  x = clamp(x, MARGIN, view.width - tip.width - MARGIN);
  y = clamp(y, MARGIN, view.height - tip.height - MARGIN);
  return { side, x, y };
}
