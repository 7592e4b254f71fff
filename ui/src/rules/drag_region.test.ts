import { describe, expect, it } from 'vitest';
import { headerPressAction, isDragRegionHit, type HitElement } from './drag_region';

const el = (tag: string, extra: Partial<HitElement> = {}): HitElement => ({
  tag,
  role: null,
  dragRegion: false,
  noDrag: false,
  ...extra,
});

// The main window's header, from the pressed element up.
const root = [el('div'), el('div'), el('body'), el('html')];
const header = el('header', { dragRegion: true });
const brand = el('div', { dragRegion: true });
const tablist = el('div', { role: 'tablist' });
const actions = el('div', { noDrag: true });

describe('drag region hit', () => {
  it.each([
    ['the header itself', [header, ...root], true],
    ['the brand', [brand, header, ...root], true],
    ['the title inside the brand', [el('span', { dragRegion: true }), brand, header, ...root], true],
    ['an unmarked box in the header', [el('div'), header, ...root], true],
    ['a tab', [el('button', { role: 'tab' }), tablist, header, ...root], false],
    ['the tab group between tabs', [tablist, header, ...root], false],
    ['an icon inside a button', [el('path'), el('svg'), el('button'), actions, header, ...root], false],
    ['the gap between the action buttons', [actions, header, ...root], false],
    ['a settings panel field', [el('input'), el('div'), el('div', { noDrag: true }), actions, header, ...root], false],
    ['a link marked as a drag region', [el('a', { dragRegion: true }), header, ...root], false],
    ['the page outside the header', [el('section'), el('main'), ...root], false],
    ['no element', [], false],
  ])('%s: %s', (_name, path, expected) => {
    expect(isDragRegionHit(path)).toBe(expected);
  });
});

describe('header press', () => {
  const onHeader = [header, ...root];
  it.each([
    [0, 1, onHeader, 'drag'],
    [0, 0, onHeader, 'drag'], // synthetic events carry no press count
    [0, 2, onHeader, 'toggle-maximize'],
    [0, 3, onHeader, 'drag'],
    [0, 4, onHeader, 'toggle-maximize'],
    [1, 1, onHeader, null],
    [2, 2, onHeader, null],
    [0, 2, [el('button', { role: 'tab' }), tablist, header], null],
  ] as const)('button %d, press %d -> %s', (button, count, path, expected) => {
    expect(headerPressAction(button, count, path)).toBe(expected);
  });
});
