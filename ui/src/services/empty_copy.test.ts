import { describe, expect, it } from 'vitest';
import { isCopyOrCutKey, selectedText } from './empty_copy';

const key = (key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean } = {}, code = '') => ({
  key,
  code,
  ctrlKey: mods.ctrl ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  metaKey: mods.meta ?? false,
});

describe('a copy or cut with nothing selected', () => {
  it.each([
    ['Ctrl+C', key('c', { ctrl: true }, 'KeyC'), true],
    ['Ctrl+C with Caps Lock', key('C', { ctrl: true }, 'KeyC'), true],
    ['Ctrl+C on a Cyrillic layout', key('с', { ctrl: true }, 'KeyC'), true],
    ['Ctrl+Insert', key('Insert', { ctrl: true }, 'Insert'), true],
    ['Ctrl+X', key('x', { ctrl: true }, 'KeyX'), true],
    ['Shift+Delete', key('Delete', { shift: true }, 'Delete'), true],
    ['a plain c', key('c', {}, 'KeyC'), false],
    ['Ctrl+Shift+C', key('C', { ctrl: true, shift: true }, 'KeyC'), false],
    ['Ctrl+Alt+C', key('c', { ctrl: true, alt: true }, 'KeyC'), false],
    ['Ctrl+V', key('v', { ctrl: true }, 'KeyV'), false],
    ['Delete', key('Delete', {}, 'Delete'), false],
  ])('%s is a copy or cut key: %s', (_name, event, expected) => {
    expect(isCopyOrCutKey(event)).toBe(expected);
  });

  it.each([
    ['a field with part of its text selected', { value: '9001x', selectionStart: 0, selectionEnd: 4 }, '', '9001'],
    ['a field with only a caret, whatever the page selection', { value: '9001', selectionStart: 2, selectionEnd: 2 }, 'row', ''],
    ['a control that is no text field', { value: 'on', selectionStart: null, selectionEnd: null }, 'panel text', 'panel text'],
    ['the page with a selection', null, 'a/b.png', 'a/b.png'],
    ['the page with none', null, '', ''],
  ])('copies from %s', (_name, focused, page, expected) => {
    expect(selectedText(focused as never, page)).toBe(expected);
  });
});
