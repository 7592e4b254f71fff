import { fileNameOf, lastSeparatorIndex } from './paths';
import type { PlatformKind } from '../platform/types';

// Rules of the Browse workspace and its sidebar that need no page.

export interface NamedEntry {
  path: string;
  filename: string;
}

function normalisedForMatch(path: string, kind: PlatformKind): { text: string; foldCase: boolean } {
  let text = kind === 'windows' ? path.replaceAll('\\', '/') : path;
  while (text.length > 1 && text.endsWith('/')) text = text.slice(0, -1);
  // Drive and network paths only exist on Windows; there names ignore case.
  const foldCase = kind === 'windows' && (/^[A-Za-z]:\//.test(text) || text.startsWith('//'));
  return { text: foldCase ? text.toLowerCase() : text, foldCase };
}

// The list index of a preferred path: the same path, else the one entry with the same name.
export function matchPreferredPath(entries: readonly NamedEntry[], preferred: string, kind: PlatformKind): number {
  const want = normalisedForMatch(preferred, kind);
  const exact = entries.findIndex((entry) => normalisedForMatch(entry.path, kind).text === want.text);
  if (exact >= 0) return exact;
  const name = fileNameOf(want.text, kind);
  const fold = (text: string) => (want.foldCase ? text.toLowerCase() : text);
  let found = -1;
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    const entryName = entry.filename || fileNameOf(entry.path, kind);
    if (fold(entryName) !== name) continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

// The folder that holds a file, in forward-slash form; null for a bare name.
export function parentFolderOfFile(path: string, kind: PlatformKind): string | null {
  const text = kind === 'windows' ? path.replaceAll('\\', '/') : path;
  const index = lastSeparatorIndex(text, 'linux');
  if (index < 0) return null;
  if (index === 0) return '/';
  const folder = text.slice(0, index);
  return kind === 'windows' && /^[A-Za-z]:$/.test(folder) ? `${folder}/` : folder;
}

// Without a filter the list itself, not a copy: a folder may hold 50,000 entries.
export function filterImages<T extends { filename: string }>(images: readonly T[], filterText: string): readonly T[] {
  const needle = filterText.trim().toLowerCase();
  if (!needle) return images;
  return images.filter((image) => image.filename.toLowerCase().includes(needle));
}

export type PlaybackMode = 'manual' | 'auto' | 'loop';

// The index a step lands on, or null with the toast the key shows at an end.
export function stepIndex(
  index: number,
  count: number,
  direction: -1 | 1,
  mode: PlaybackMode,
): { index: number } | { toast: 'navigation.firstImage' | 'navigation.lastImage' } | null {
  if (count <= 0) return null;
  const next = index + direction;
  if (next >= 0 && next < count) return { index: next };
  if (mode === 'loop' && count > 1) return { index: direction < 0 ? count - 1 : 0 };
  return { toast: direction < 0 ? 'navigation.firstImage' : 'navigation.lastImage' };
}

export function canStep(index: number, count: number, direction: -1 | 1, mode: PlaybackMode): boolean {
  if (count <= 1) return false;
  if (mode === 'loop') return true;
  return direction < 0 ? index > 0 : index < count - 1;
}

export interface PopupGeometry {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  zone: { left: number; right: number; top: number; bottom: number };
}

export function historyPopupGeometry(
  button: { left: number; right: number; top: number; bottom: number },
  window: { width: number; height: number },
): PopupGeometry {
  const width = Math.min(920, window.width - 40);
  const left = Math.max(20, Math.min(button.left - 64, window.width - width - 20));
  const top = button.bottom + 6;
  const maxHeight = Math.max(160, window.height - top - 20);
  return {
    left,
    top,
    width,
    maxHeight,
    zone: { left: Math.min(button.left, left), right: Math.max(button.right, left + width), top: button.top, bottom: top },
  };
}

export function directoryErrorKey(error: string): 'single.directoryAccessDenied' | 'single.directoryLoadFailed' {
  return error.includes('permission_denied:') || /permission denied|operation not permitted/i.test(error)
    ? 'single.directoryAccessDenied'
    : 'single.directoryLoadFailed';
}

export function shortenFolderPath(path: string): string {
  const text = path.replaceAll('\\', '/');
  const segments = text.split('/').filter((s) => s !== '');
  if (text.length <= 48 || segments.length <= 3) return text;
  const first = `${text.startsWith('/') ? '/' : ''}${segments[0] ?? ''}`;
  return `${first}/.../${segments.slice(-2).join('/')}`;
}

// The last segment of the open folder, for the sidebar header.
export function folderDisplayName(folder: string): string {
  const text = folder.replaceAll('\\', '/');
  const segments = text.split('/').filter((s) => s !== '');
  return segments[segments.length - 1] ?? text;
}

// Made on first use: opening a collator loads the locale's collation data, which a start that
// sorts no folder names should not wait for.
let collator: Intl.Collator | null = null;

// Folder names in the order a person reads them: digits by value, case and accents aside.
export function compareFolderNames(a: string, b: string): number {
  collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return collator.compare(a, b);
}

export function subfoldersOf<T extends { name: string; entry_type: string }>(entries: readonly T[]): T[] {
  return entries.filter((e) => e.entry_type === 'folder').sort((a, b) => compareFolderNames(a.name, b.name));
}

export const SIDEBAR_MIN = 300;
export const SIDEBAR_MAX = 420;
export function clampSidebarWidth(value: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, value));
}
