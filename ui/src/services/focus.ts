// Where the keyboard goes: whether a key press is the shown workspace's, and Tab kept inside
// a dialog or popover, and where a menu asked for by key opens. Workspaces and layers below
// the shell import it.
import { keyTargetKind, workspaceTakesKey, type KeyTargetElement } from '../rules/keys';
import { menuAnchor, type Point } from '../rules/view_model';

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
