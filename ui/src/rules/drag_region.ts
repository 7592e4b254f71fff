// Which presses on the window header move or maximise the window. The header's empty parts are
// marked data-drag-region; controls, and anything marked data-no-drag, keep their own presses.

// One element on the way from the pressed target up to the document root.
export interface HitElement {
  tag: string; // lower case
  role: string | null;
  dragRegion: boolean; // carries data-drag-region
  noDrag: boolean; // carries data-no-drag
}

export type HeaderPress = 'drag' | 'toggle-maximize';

const CONTROL_TAGS = new Set(['a', 'button', 'input', 'label', 'option', 'select', 'summary', 'textarea']);
const CONTROL_ROLES = new Set([
  'button',
  'checkbox',
  'combobox',
  'dialog',
  'link',
  'menu',
  'menuitem',
  'slider',
  'switch',
  'tab',
  'tablist',
  'textbox',
]);

// The nearest marked or interactive element decides: a control inside a drag region is no
// drag region, and an unmarked element counts only through a marked ancestor.
export function isDragRegionHit(path: readonly HitElement[]): boolean {
  for (const element of path) {
    if (element.noDrag || CONTROL_TAGS.has(element.tag)) return false;
    if (element.role !== null && CONTROL_ROLES.has(element.role)) return false;
    if (element.dragRegion) return true;
  }
  return false;
}

// A primary-button press: odd presses of a run may start a move, even ones toggle maximise, as
// title bars do.
export function headerPressAction(button: number, clickCount: number, path: readonly HitElement[]): HeaderPress | null {
  if (button !== 0 || !isDragRegionHit(path)) return null;
  return clickCount > 0 && clickCount % 2 === 0 ? 'toggle-maximize' : 'drag';
}
