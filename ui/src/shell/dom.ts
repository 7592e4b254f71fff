import { compareZoneAt, zoneFromMarker, type DropZone } from '../rules/drop';
import type { Tab } from '../rules/settings';

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

function rectOf(selector: string) {
  const element = document.querySelector(selector);
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

export function zoneAtPoint(x: number, y: number, tab: Tab): DropZone | null {
  if (tab === 'compare') {
    return compareZoneAt(
      x,
      y,
      rectOf('[data-external-drop-zone="compare-a"]'),
      rectOf('[data-external-drop-zone="compare-b"]'),
    );
  }
  const hit = document.elementFromPoint(x, y)?.closest('[data-external-drop-zone]');
  return zoneFromMarker(hit?.getAttribute('data-external-drop-zone'), tab);
}
