import { describe, expect, it } from 'vitest';
import { displayShortcut, keyNameOf, recordShortcut, type KeyPress } from './shortcut';

const press = (code: string, key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('recording a shortcut', () => {
  it.each([
    ['Ctrl+Alt+KeyA', press('KeyA', 'a', { ctrlKey: true, altKey: true }), false, 'Ctrl+Alt+A'],
    ['Shift+F5', press('F5', 'F5', { shiftKey: true }), false, 'Shift+F5'],
    ['Ctrl+Numpad5', press('Numpad5', '5', { ctrlKey: true }), false, 'Ctrl+5'],
    ['Ctrl+Shift+Minus', press('Minus', '_', { ctrlKey: true, shiftKey: true }), false, 'Ctrl+Shift+-'],
    ['Ctrl+NumpadAdd', press('NumpadAdd', '+', { ctrlKey: true }), false, 'Ctrl++'],
    ['Meta is Command, after Alt', press('KeyK', 'k', { metaKey: true, altKey: true }), false, 'Alt+Command+K'],
    ['an unknown code takes its key', press('IntlRo', 'ろ', { ctrlKey: true }), false, 'Ctrl+ろ'],
    ['macOS order and symbols', press('KeyA', 'å', { altKey: true, metaKey: true }), true, '⌥+⌘+A'],
    ['macOS Ctrl after Command', press('KeyB', 'b', { ctrlKey: true, metaKey: true, shiftKey: true }), true, '⌘+⌃+⇧+B'],
  ])('%s', (_name, keyPress, isMac, draft) => {
    expect(recordShortcut(keyPress, isMac)).toEqual({ kind: 'shortcut', draft });
  });

  it('a key without a modifier asks for one', () => {
    expect(recordShortcut(press('KeyA', 'a'), false)).toEqual({ kind: 'needs-modifier' });
  });

  it.each([
    ['Control', 'ControlLeft'],
    ['Shift', 'ShiftRight'],
    ['Meta', 'MetaLeft'],
    ['', 'Unidentified'],
  ])('a lone modifier or nameless key (%s) is ignored', (key, code) => {
    expect(recordShortcut(press(code, key, { ctrlKey: true }), false)).toEqual({ kind: 'ignored' });
  });

  it.each([
    ['Digit7', '&', '7'],
    ['Backquote', '`', '`'],
    ['Backslash', '\\', '\\'],
    ['NumpadEnter', 'Enter', 'Enter'],
    ['ArrowUp', 'ArrowUp', 'ArrowUp'],
    ['F12', 'F12', 'F12'],
    ['MediaPlayPause', 'MediaPlayPause', 'MediaPlayPause'],
  ])('the key %s is named %s', (code, key, name) => {
    expect(keyNameOf(code, key)).toBe(name);
  });
});

describe('showing a shortcut', () => {
  it.each([
    ['Option+Command+A', true, '⌥+⌘+A'],
    ['Ctrl+Shift+Alt+X', true, '⌃+⇧+⌥+X'],
    ['Ctrl+Alt+A', false, 'Ctrl+Alt+A'],
    ['Command+Alt+A', false, 'Command+Alt+A'],
    ['', false, 'Ctrl+Alt+A'],
    ['', true, '⌥+⌘+A'],
  ])('%s on macOS=%s reads %s', (text, isMac, shown) => {
    expect(displayShortcut(text, isMac)).toBe(shown);
  });
});
