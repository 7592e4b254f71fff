// Whether a key press goes to the shown workspace (stepping, fit, playback) or stays with what
// has the focus: a text field or a select takes every key, a button, switch, checkbox or link
// takes Space and Enter, and nothing goes to the workspace while a dialog, panel or popover is
// open above it.

// One element on the way from the key's target up to the document root.
export interface KeyTargetElement {
  tag: string; // lower case
  role: string | null;
  editable: boolean; // contenteditable is "true"
  workspaceItem: boolean; // a control whose keys are the workspace's own, such as a list row
}

// 'text': takes every key; 'control': takes Space and Enter; 'none': takes no key.
export type KeyTargetKind = 'text' | 'control' | 'none';

const TEXT_TAGS = new Set(['input', 'textarea', 'select']);
// Widgets that move with the arrows themselves.
const TEXT_ROLES = new Set(['textbox', 'combobox', 'listbox', 'option', 'slider', 'spinbutton']);
const CONTROL_TAGS = new Set(['button', 'a', 'summary']);
const CONTROL_ROLES = new Set(['button', 'switch', 'checkbox', 'link', 'tab', 'menuitem']);

// The nearest element that is a field, a control or a workspace item decides.
export function keyTargetKind(path: readonly KeyTargetElement[]): KeyTargetKind {
  for (const element of path) {
    if (element.workspaceItem) return 'none';
    if (element.editable || TEXT_TAGS.has(element.tag)) return 'text';
    if (element.role !== null && TEXT_ROLES.has(element.role)) return 'text';
    if (CONTROL_TAGS.has(element.tag) || (element.role !== null && CONTROL_ROLES.has(element.role))) return 'control';
  }
  return 'none';
}

// `key` is the event's key value.
export function workspaceTakesKey(key: string, target: KeyTargetKind, overlayOpen: boolean): boolean {
  if (overlayOpen || target === 'text') return false;
  return !(target === 'control' && (key === ' ' || key === 'Enter'));
}

// Up, Down, Home and End in a list of `count` options, from the option at `from` (-1: none):
// the index they move to, stopping at the ends, or null for any other key.
export function listMove(key: string, from: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (key === 'ArrowDown') return Math.min(from + 1, count - 1);
  if (key === 'ArrowUp') return from < 0 ? count - 1 : Math.max(from - 1, 0);
  return null;
}

// The keys that ask for the focused item's own menu, as the right button does for the pointer.
export function isMenuKey(key: string, shift: boolean): boolean {
  return key === 'ContextMenu' || (shift && key === 'F10');
}
