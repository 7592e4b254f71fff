import { writable } from 'svelte/store';
import type { ThemeMode } from '../rules/settings';

// Canvases repaint when this rises; it is raised on the frame after a theme change.
export const themeRenderVersion = writable(0);

export function bumpThemeRenderVersion(schedule: (fn: () => void) => void = requestAnimationFrame): void {
  schedule(() => themeRenderVersion.update((value) => value + 1));
}

export function applyThemeAttribute(mode: ThemeMode, root: HTMLElement = document.documentElement): void {
  if (mode === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', mode);
}

type StyleReader = (name: string) => string;

function readerFor(root?: Element): StyleReader {
  const style = getComputedStyle(root ?? document.documentElement);
  return (name) => style.getPropertyValue(name);
}

export function canvasBackground(read: StyleReader = readerFor()): string {
  const value = read('--bg-canvas').trim();
  return value === '' ? '#28282c' : value;
}

// null: draw no outline (the dark set paints none; the registered token reads as a colour
// with alpha 0 there).
export function imageEdgeStroke(read: StyleReader = readerFor()): string | null {
  const value = read('--image-edge-border').trim();
  return value === '' || value === 'transparent' || /^rgba\(.*,\s*0\)$/.test(value) ? null : value;
}
