import { defaultShortcut } from './settings';

// Named physical keys; anything else falls back to the key's own value.
const NAMED_CODES = new Set([
  'Space', 'Enter', 'Escape', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End',
  'PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
]);
const PUNCTUATION: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`',
  NumpadAdd: '+', NumpadSubtract: '-', NumpadMultiply: '*', NumpadDivide: '/', NumpadDecimal: '.',
  NumpadEnter: 'Enter',
};
const MODIFIER_KEYS = new Set(['Control', 'Meta', 'Alt', 'Option', 'Shift']);

// The name a key press records, or null for a key that has none (modifiers on their own).
export function keyNameOf(code: string, key: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!;
  match = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (match) return match[1]!;
  if (/^F[0-9]{1,2}$/.test(code) || NAMED_CODES.has(code)) return code;
  const punctuation = PUNCTUATION[code];
  if (punctuation !== undefined) return punctuation;
  if (key === '' || MODIFIER_KEYS.has(key)) return null;
  return Array.from(key).length === 1 ? key.toUpperCase() : key;
}

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export type Recorded = { kind: 'ignored' } | { kind: 'needs-modifier' } | { kind: 'shortcut'; draft: string };

export function recordShortcut(press: KeyPress, isMac: boolean): Recorded {
  const name = keyNameOf(press.code, press.key);
  if (name === null) return { kind: 'ignored' };
  const modifiers: string[] = [];
  if (isMac) {
    if (press.altKey) modifiers.push('Option');
    if (press.metaKey) modifiers.push('Command');
    if (press.ctrlKey) modifiers.push('Ctrl');
  } else {
    if (press.ctrlKey) modifiers.push('Ctrl');
    if (press.altKey) modifiers.push('Alt');
    if (press.metaKey) modifiers.push('Command');
  }
  if (press.shiftKey) modifiers.push('Shift');
  if (modifiers.length === 0) return { kind: 'needs-modifier' };
  return { kind: 'shortcut', draft: displayShortcut([...modifiers, name].join('+'), isMac) };
}

const MAC_SYMBOLS: Record<string, string> = { Command: '⌘', Option: '⌥', Alt: '⌥', Ctrl: '⌃', Shift: '⇧' };

// macOS shows modifier symbols; elsewhere the text stays as stored. The core takes both forms.
export function displayShortcut(shortcut: string, isMac: boolean): string {
  const text = shortcut === '' ? defaultShortcut(isMac) : shortcut;
  if (!isMac) return text;
  return text
    .split('+')
    .map((part) => MAC_SYMBOLS[part] ?? part)
    .join('+');
}
