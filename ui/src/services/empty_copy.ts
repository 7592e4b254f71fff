// The web view answers a copy or cut key with nothing selected by putting only its own empty
// entry on the clipboard, which loses what another program put there. With nothing selected
// the key's default is cancelled: the clipboard stays as it was. Keydown handlers still see it.

interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// Ctrl+C, Ctrl+Insert, Ctrl+X and Shift+Delete, by the key or by its place on the keyboard.
export function isCopyOrCutKey(event: KeyLike): boolean {
  if (event.altKey || event.metaKey) return false;
  const key = event.key.toLowerCase();
  if (event.ctrlKey && !event.shiftKey) {
    return key === 'c' || key === 'x' || key === 'insert' || event.code === 'KeyC' || event.code === 'KeyX';
  }
  return event.shiftKey && !event.ctrlKey && key === 'delete';
}

interface TextField {
  value: string;
  selectionStart: number | null;
  selectionEnd: number | null;
}

// The text a copy would take: a field's selected part when a field has the focus, else the
// page's selection.
export function selectedText(focused: Element | TextField | null, pageSelection: string): string {
  const field = focused as Partial<TextField> | null;
  if (field && typeof field.value === 'string' && typeof field.selectionStart === 'number' && typeof field.selectionEnd === 'number') {
    return field.value.slice(field.selectionStart, field.selectionEnd);
  }
  return pageSelection;
}

export function keepClipboardOnEmptyCopy(target: Window = window): void {
  target.addEventListener(
    'keydown',
    (event) => {
      if (!isCopyOrCutKey(event)) return;
      const doc = target.document;
      if (selectedText(doc.activeElement, doc.getSelection()?.toString() ?? '') === '') event.preventDefault();
    },
    true,
  );
}
