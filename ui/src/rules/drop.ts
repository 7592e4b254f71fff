import type { Rect } from '../services/tooltip_placement';
import type { Tab } from './settings';

export type DropZone = 'single' | 'compare-a' | 'compare-b' | 'multi';

const inside = (x: number, y: number, r: Rect): boolean => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;

// Folder Compare: a point in the gap goes to the nearer pane of the midline; outside both, nowhere.
export function compareZoneAt(x: number, y: number, a: Rect | null, b: Rect | null): DropZone | null {
  if (!a || !b) return null;
  if (inside(x, y, a)) return 'compare-a';
  if (inside(x, y, b)) return 'compare-b';
  const box: Rect = {
    left: Math.min(a.left, b.left),
    top: Math.min(a.top, b.top),
    right: Math.max(a.right, b.right),
    bottom: Math.max(a.bottom, b.bottom),
  };
  if (!inside(x, y, box)) return null;
  return x < (a.right + b.left) / 2 ? 'compare-a' : 'compare-b';
}

export function isDropZone(value: string | null | undefined): value is DropZone {
  return value === 'single' || value === 'compare-a' || value === 'compare-b' || value === 'multi';
}

// Any other tab: the marked ancestor under the point, else the tab's own zone.
export function zoneFromMarker(marker: string | null | undefined, tab: Tab): DropZone | null {
  if (isDropZone(marker)) return marker;
  if (tab === 'single') return 'single';
  if (tab === 'multi') return 'multi';
  return null;
}
