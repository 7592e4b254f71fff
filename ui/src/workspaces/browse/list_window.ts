// The arithmetic of the Browse sidebar's windowed list: every row has one fixed height, so the
// rows in view follow from the scroll offset alone and only those (and a margin) are built.

export const ROW_HEIGHT = 72;
// Rows this far above or below the visible part are built and have their metadata asked.
export const NEAR_MARGIN = 160;
// Farther than this many viewports, the current row is reached at once rather than smoothly.
const SMOOTH_VIEWPORTS = 3;

// Row indices from start (included) to end (excluded).
export interface Span {
  start: number;
  end: number;
}

export interface Viewport {
  scrollTop: number;
  height: number;
}

function clampSpan(start: number, end: number, count: number): Span {
  const s = Math.max(0, Math.min(count, start));
  return { start: s, end: Math.max(s, Math.min(count, end)) };
}

// The offset as the browser will settle it: a list that shrank under an old offset shows its end.
function settledTop(view: Viewport, count: number): number {
  return Math.max(0, Math.min(view.scrollTop, count * ROW_HEIGHT - view.height));
}

// The rows at least partly visible.
export function rowsInView(view: Viewport, count: number): Span {
  if (count <= 0 || view.height <= 0) return { start: 0, end: 0 };
  const top = settledTop(view, count);
  return clampSpan(Math.floor(top / ROW_HEIGHT), Math.ceil((top + view.height) / ROW_HEIGHT), count);
}

// The rows within NEAR_MARGIN of the visible part: the ones that exist in the page.
export function rowsNearView(view: Viewport, count: number): Span {
  if (count <= 0 || view.height <= 0) return { start: 0, end: 0 };
  const top = settledTop(view, count) - NEAR_MARGIN;
  return clampSpan(Math.floor(top / ROW_HEIGHT), Math.ceil((top + view.height + 2 * NEAR_MARGIN) / ROW_HEIGHT), count);
}

// The scroll offset that shows row `index` whole at the nearer edge, or null when it already
// shows whole; `smooth` is false for a jump of more than a few viewports.
export function revealRow(index: number, view: Viewport, count: number): { top: number; smooth: boolean } | null {
  if (index < 0 || index >= count || view.height <= 0) return null;
  const rowTop = index * ROW_HEIGHT;
  const rowBottom = rowTop + ROW_HEIGHT;
  let top: number;
  if (rowTop < view.scrollTop) top = rowTop;
  else if (rowBottom > view.scrollTop + view.height) top = ROW_HEIGHT > view.height ? rowTop : rowBottom - view.height;
  else return null;
  return { top, smooth: Math.abs(top - view.scrollTop) <= SMOOTH_VIEWPORTS * view.height };
}

// The order in which rows are asked for: the visible rows, from the current one outwards when
// it is among them, else from the top; then the margin rows nearest the view first; then the
// current row and up to `around` places either side (none when `around` is 0). Each index once.
export function askOrder(view: Span, near: Span, current: number, count: number, around = 0): number[] {
  const order: number[] = [];
  const seen = new Set<number>();
  const add = (i: number) => {
    if (i >= 0 && i < count && !seen.has(i)) {
      seen.add(i);
      order.push(i);
    }
  };
  if (current >= view.start && current < view.end) {
    add(current);
    for (let d = 1; current - d >= view.start || current + d < view.end; d += 1) {
      if (current - d >= view.start) add(current - d);
      if (current + d < view.end) add(current + d);
    }
  } else {
    for (let i = view.start; i < view.end; i += 1) add(i);
  }
  for (let d = 0; view.end + d < near.end || view.start - 1 - d >= near.start; d += 1) {
    if (view.end + d < near.end) add(view.end + d);
    if (view.start - 1 - d >= near.start) add(view.start - 1 - d);
  }
  if (around > 0 && Number.isInteger(current) && count > 0) {
    const c = Math.min(count - 1, Math.max(0, current));
    add(c);
    for (let d = 1; d <= around; d += 1) {
      add(c - d);
      add(c + d);
    }
  }
  return order;
}
