import { compareZoneAt, zoneFromMarker, type DropZone } from '../rules/drop';
import type { HitElement } from '../rules/drag_region';
import type { Tab } from '../rules/settings';

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

// After a tab switch, a focus left in the workspace now hidden (or nowhere) moves to the shown
// workspace's container, which is no Tab stop itself: Tab goes on from the top of that
// workspace and its keys work at once. A focus elsewhere (the header, a dialog) stays.
export function focusShownWorkspace(): void {
  const shown = document.querySelector<HTMLElement>('[data-workspace]:not([hidden])');
  const active = document.activeElement;
  const lost = !active || active === document.body || active.closest('[data-workspace][hidden]') !== null;
  if (shown && lost) shown.focus({ preventScroll: true });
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

// The pressed element and its ancestors, as the drag-region rule reads them.
export function hitPathOf(target: EventTarget | null): HitElement[] {
  const path: HitElement[] = [];
  for (let element = target instanceof Element ? target : null; element; element = element.parentElement) {
    path.push({
      tag: element.tagName.toLowerCase(),
      role: element.getAttribute('role'),
      dragRegion: element.hasAttribute('data-drag-region'),
      noDrag: element.hasAttribute('data-no-drag'),
    });
  }
  return path;
}
