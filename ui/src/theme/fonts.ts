// The font tokens come from one table the core reads too (font_stacks.json). Where the host has
// found the family a stack comes to on this system, that family is named first: the web view
// then looks up one name instead of each absent one in turn, and shows the same font.
import stacks from './font_stacks.json';

// A name that is one identifier stays bare (as -apple-system must), any other is quoted.
const cssFamily = (name: string): string => (/^-?[A-Za-z_][\w-]*$/.test(name) ? name : `'${name.replace(/['\\]/g, '\\$&')}'`);

export function fontFamilyList(stack: readonly string[], resolved?: unknown): string {
  const first = typeof resolved === 'string' && resolved !== '' ? [resolved] : [];
  return [...first, ...stack].map(cssFamily).join(', ');
}

export function applyFontStacks(root: Pick<HTMLElement, 'style'>, resolved: Record<string, unknown> = {}): void {
  for (const [property, stack] of Object.entries(stacks as Record<string, string[]>)) {
    root.style.setProperty(property, fontFamilyList(stack, resolved[property]));
  }
}
