import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { applyFontStacks, fontFamilyList } from './fonts';
import { bumpThemeRenderVersion, canvasBackground, imageEdgeStroke, themeRenderVersion } from './theme';

const reader = (values: Record<string, string>) => (name: string) => values[name] ?? '';

describe('canvas colours', () => {
  it.each([
    [{ '--bg-canvas': ' #202125 ' }, '#202125'],
    [{}, '#28282c'],
  ])('background from %j', (values, expected) => {
    expect(canvasBackground(reader(values))).toBe(expected);
  });

  it.each([
    [{ '--image-edge-border': 'rgba(0, 0, 0, 0.08)' }, 'rgba(0, 0, 0, 0.08)'],
    [{ '--image-edge-border': ' transparent' }, null],
    [{ '--image-edge-border': 'rgba(0, 0, 0, 0)' }, null],
    [{ '--image-edge-border': 'rgba(0, 0, 0, 0.5)' }, 'rgba(0, 0, 0, 0.5)'],
    [{}, null],
  ])('edge stroke from %j', (values, expected) => {
    expect(imageEdgeStroke(reader(values))).toBe(expected);
  });
});

describe('theme render version', () => {
  it('rises on the scheduled frame, not before', () => {
    const frames: Array<() => void> = [];
    const before = get(themeRenderVersion);
    bumpThemeRenderVersion((fn) => frames.push(fn));
    expect(get(themeRenderVersion)).toBe(before);
    frames.forEach((fn) => fn());
    expect(get(themeRenderVersion)).toBe(before + 1);
  });
});

describe('font tokens', () => {
  const stack = ['-apple-system', 'Segoe UI', "O'Font", 'sans-serif'];
  it.each([
    [undefined, "-apple-system, 'Segoe UI', 'O\\'Font', sans-serif"],
    ['', "-apple-system, 'Segoe UI', 'O\\'Font', sans-serif"],
    [42, "-apple-system, 'Segoe UI', 'O\\'Font', sans-serif"],
    ['Nimbus Sans', "'Nimbus Sans', -apple-system, 'Segoe UI', 'O\\'Font', sans-serif"],
    ['Arial', "Arial, -apple-system, 'Segoe UI', 'O\\'Font', sans-serif"],
  ])('the host resolving %j gives %s', (resolved, expected) => {
    expect(fontFamilyList(stack, resolved)).toBe(expected);
  });

  it('sets every stack of the table on the root, with the bare stack where the host found none', () => {
    const set = new Map<string, string>();
    const root = { style: { setProperty: (name: string, value: string) => set.set(name, value) } } as unknown as HTMLElement;
    applyFontStacks(root, { '--font-mono': 'DejaVu Sans Mono' });
    expect(Object.fromEntries(set)).toEqual({
      '--font-sans': "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
      '--font-mono': "'DejaVu Sans Mono', 'SF Mono', SFMono-Regular, Menlo, Consolas, monospace",
    });
  });
});
