import { compareZoneAt, zoneFromMarker, type DropZone } from '../rules/drop';
import type { HitElement } from '../rules/drag_region';
import { keyTargetKind, workspaceTakesKey, type KeyTargetElement } from '../rules/keys';
import type { Tab } from '../rules/settings';
import { menuAnchor, type Point } from '../rules/view_model';

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

// Modal dialogs are known by aria-modal; panels and popovers carry data-overlay while shown.
const OVERLAY = '[aria-modal="true"], [data-overlay]';

// Whether the shown workspace acts on this key press: not while a dialog, panel or popover is
// open, nor when the focused field or control takes the key itself. List rows whose keys are
// the workspace's carry data-workspace-keys.
export function keyIsForWorkspace(event: KeyboardEvent): boolean {
  const path: KeyTargetElement[] = [];
  for (let element = event.target instanceof Element ? event.target : null; element; element = element.parentElement) {
    path.push({
      tag: element.tagName.toLowerCase(),
      role: element.getAttribute('role'),
      editable: element.getAttribute('contenteditable') === 'true',
      workspaceItem: element.hasAttribute('data-workspace-keys'),
    });
  }
  return workspaceTakesKey(event.key, keyTargetKind(path), document.querySelector(OVERLAY) !== null);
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

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

// Elements of root that Tab can reach, in document order.
export function tabStopsWithin(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(':disabled') && element.getClientRects().length > 0,
  );
}

// Keeps Tab and Shift+Tab cycling inside root; true when it moved the focus itself.
// WebKitGTK names the key of Shift+Tab (ISO_Left_Tab) "Unidentified"; its code is still Tab.
export function trapTab(event: KeyboardEvent, root: Element): boolean {
  if ((event.key !== 'Tab' && event.code !== 'Tab') || event.altKey || event.ctrlKey || event.metaKey) return false;
  const stops = tabStopsWithin(root);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return false;
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && root.contains(active);
  let next: HTMLElement | null = null;
  if (!inside) next = event.shiftKey ? last : first;
  else if (event.shiftKey && active === first) next = last;
  else if (!event.shiftKey && active === last) next = first;
  if (!next) return false;
  event.preventDefault();
  next.focus();
  return true;
}

// Where a context menu opens: at the pointer, or on the item whose key asked for it.
export function menuPoint(event: MouseEvent | KeyboardEvent): Point {
  if (event instanceof MouseEvent) return { x: event.clientX, y: event.clientY };
  const item = event.currentTarget instanceof Element ? event.currentTarget : event.target;
  return item instanceof Element ? menuAnchor(item.getBoundingClientRect()) : { x: 0, y: 0 };
}
