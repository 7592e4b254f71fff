import { tabStopsWithin, trapTab } from '../services/focus';

// What floats above the page: a modal dialog, a panel or a popover. The one opened last takes
// Escape and, when modal, keeps Tab inside; closing it gives the focus back.
export interface LayerOptions {
  // Tab and Shift+Tab cycle inside, and focus that lands outside is brought back in.
  modal?: boolean;
  // Closes the layer on Escape; without it Escape does nothing while the layer is on top.
  onEscape?: () => void;
  // The control that gets the focus back; else, or when it is gone, the one focused at opening.
  returnTo?: () => HTMLElement | null | undefined;
}

interface Layer {
  node: HTMLElement;
  options: LayerOptions;
  opener: HTMLElement | null;
}

const layers: Layer[] = [];

// A control that can take the focus now: still in the page, shown, enabled, not inert.
function focusable(element: HTMLElement | null | undefined): element is HTMLElement {
  return (
    !!element &&
    element.isConnected &&
    element !== document.body &&
    !element.matches(':disabled') &&
    element.closest('[inert]') === null &&
    element.getClientRects().length > 0
  );
}

function onKeydown(event: KeyboardEvent): void {
  const top = layers[layers.length - 1];
  if (!top || event.defaultPrevented) return;
  if (event.key === 'Escape' && top.options.onEscape) {
    event.preventDefault();
    top.options.onEscape();
  } else if (top.options.modal) {
    trapTab(event, top.node);
  }
}

function onFocusIn(event: FocusEvent): void {
  const top = layers[layers.length - 1];
  if (!top?.options.modal || !(event.target instanceof Node) || top.node.contains(event.target)) return;
  (tabStopsWithin(top.node)[0] ?? top.node).focus();
}

// Svelte action: `use:layer={{ modal: true, onEscape: close }}` on the dialog or popover itself.
export function layer(node: HTMLElement, options: LayerOptions = {}) {
  const active = document.activeElement;
  const entry: Layer = { node, options, opener: active instanceof HTMLElement ? active : null };
  if (layers.length === 0) {
    window.addEventListener('keydown', onKeydown);
    document.addEventListener('focusin', onFocusIn);
  }
  layers.push(entry);
  // Marks a panel or popover for the workspace keys, as aria-modal marks a dialog.
  if (!options.modal) node.setAttribute('data-overlay', '');
  // A dialog that does not place the focus itself gets it on its first stop.
  if (options.modal) {
    queueMicrotask(() => {
      if (node.isConnected && !node.contains(document.activeElement)) (tabStopsWithin(node)[0] ?? node).focus();
    });
  }
  return {
    update(next: LayerOptions = {}) {
      entry.options = next;
    },
    destroy() {
      layers.splice(layers.indexOf(entry), 1);
      if (layers.length === 0) {
        window.removeEventListener('keydown', onKeydown);
        document.removeEventListener('focusin', onFocusIn);
      }
      // Only focus the layer took with it comes back: a click elsewhere keeps its own.
      const now = document.activeElement;
      if (now && now !== document.body && !node.contains(now)) return;
      const target = [entry.options.returnTo?.(), entry.opener].find(focusable);
      target?.focus({ preventScroll: true });
    },
  };
}
