import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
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
