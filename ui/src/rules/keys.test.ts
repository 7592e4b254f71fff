import { describe, expect, it } from 'vitest';
import { isMenuKey, keyTargetKind, listMove, workspaceTakesKey, type KeyTargetElement, type KeyTargetKind } from './keys';

const el = (tag: string, extra: Partial<KeyTargetElement> = {}): KeyTargetElement => ({
  tag,
  role: null,
  editable: false,
  workspaceItem: false,
  ...extra,
});
const root = [el('div'), el('main'), el('body'), el('html')];

describe('key target kind', () => {
  it.each<[string, KeyTargetElement[], KeyTargetKind]>([
    ['nothing in particular', [el('body'), el('html')], 'none'],
    ['the stage canvas', [el('canvas'), ...root], 'none'],
    ['a dialog box focused as a whole', [el('div', { role: 'dialog' }), ...root], 'none'],
    ['the filter field', [el('input'), el('div'), ...root], 'text'],
    ['a select', [el('select'), ...root], 'text'],
    ['text inside an editable box', [el('span'), el('div', { editable: true }), ...root], 'text'],
    ['an option of a list box', [el('button', { role: 'option' }), el('div', { role: 'listbox' }), ...root], 'text'],
    ['a toolbar button', [el('button'), el('span'), ...root], 'control'],
    ['the icon inside a button', [el('path'), el('svg'), el('button'), ...root], 'control'],
    ['a switch', [el('button', { role: 'switch' }), ...root], 'control'],
    ['a link', [el('a'), ...root], 'control'],
    ['a workspace tab', [el('button', { role: 'tab' }), el('div', { role: 'tablist' }), ...root], 'control'],
    ['a list row', [el('button', { workspaceItem: true }), el('div'), ...root], 'none'],
    ['the thumbnail inside a list row', [el('img'), el('span'), el('button', { workspaceItem: true }), ...root], 'none'],
  ])('%s', (_name, path, kind) => {
    expect(keyTargetKind(path)).toBe(kind);
  });
});

describe('workspace takes the key', () => {
  it.each<[string, KeyTargetKind, boolean, boolean]>([
    [' ', 'none', false, true],
    ['ArrowLeft', 'none', false, true],
    ['ArrowRight', 'control', false, true],
    ['f', 'control', false, true],
    [' ', 'control', false, false],
    ['Enter', 'control', false, false],
    ['ArrowDown', 'text', false, false],
    ['Backspace', 'text', false, false],
    // An open dialog, panel or popover holds every workspace key, wherever the focus is.
    ['ArrowLeft', 'none', true, false],
    [' ', 'none', true, false],
    ['ArrowRight', 'control', true, false],
  ])('%j on a %s target, overlay open %s: %s', (key, target, overlay, takes) => {
    expect(workspaceTakesKey(key, target, overlay)).toBe(takes);
  });
});

describe('moving through a list', () => {
  it.each<[string, number, number, number | null]>([
    ['ArrowDown', 1, 4, 2],
    ['ArrowDown', 3, 4, 3],
    ['ArrowDown', -1, 4, 0],
    ['ArrowUp', 2, 4, 1],
    ['ArrowUp', 0, 4, 0],
    ['ArrowUp', -1, 4, 3],
    ['Home', 2, 4, 0],
    ['End', 0, 4, 3],
    ['ArrowDown', -1, 0, null],
    ['a', 1, 4, null],
  ])('%s from %i of %i: %s', (key, from, count, to) => {
    expect(listMove(key, from, count)).toBe(to);
  });
});

describe('the keys that open the focused item\'s menu', () => {
  it.each([
    ['ContextMenu', false, true],
    ['ContextMenu', true, true],
    ['F10', true, true],
    ['F10', false, false],
    ['Enter', true, false],
  ])('%s with Shift %s: %s', (key, shift, menu) => {
    expect(isMenuKey(key, shift)).toBe(menu);
  });
});
