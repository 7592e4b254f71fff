// A toolbar narrower than its controls scrolls sideways, and most mice turn only vertically:
// over such a toolbar a vertical turn scrolls it sideways.

import { verticalTurn, type WheelTurn } from '../rules/wheel';

// What one wheel line scrolls, as the web view counts it for a page; the modes of WheelEvent.
const LINE_PX = 40;
const DELTA_LINE = 1;
const DELTA_PAGE = 2;

export interface SidewaysBox {
  scrollLeft: number;
  scrollWidth: number;
  clientWidth: number;
}

// The box's scrollLeft after the turn; null when the turn is not the box's to take: nothing
// overflows, the turn is sideways already (the view scrolls it itself) or the box is at that end.
export function sidewaysScroll(turn: WheelTurn, box: SidewaysBox): number | null {
  const max = box.scrollWidth - box.clientWidth;
  if (max <= 0 || verticalTurn(turn) === 0) return null;
  const unit = turn.deltaMode === DELTA_LINE ? LINE_PX : turn.deltaMode === DELTA_PAGE ? box.clientWidth : 1;
  const next = Math.min(max, Math.max(0, box.scrollLeft + turn.deltaY * unit));
  return next === box.scrollLeft ? null : next;
}

// Svelte action for a toolbar that scrolls sideways.
export function wheelSideways(node: HTMLElement) {
  const onWheel = (event: WheelEvent) => {
    const next = sidewaysScroll(event, node);
    if (next === null) return;
    event.preventDefault();
    node.scrollLeft = next;
  };
  node.addEventListener('wheel', onWheel, { passive: false });
  return { destroy: () => node.removeEventListener('wheel', onWheel) };
}
