import type { PlatformKind } from '../platform/types';

// Path rules of the host. On Linux and macOS only "/" separates and names are compared as
// written, so a file named `a\b.jpg` is an ordinary file; a Windows build also splits at "\"
// and compares without regard to case.

export function isSeparator(ch: string, kind: PlatformKind): boolean {
  return ch === '/' || (kind === 'windows' && ch === '\\');
}

export function lastSeparatorIndex(path: string, kind: PlatformKind): number {
  for (let i = path.length - 1; i >= 0; i -= 1) {
    if (isSeparator(path.charAt(i), kind)) return i;
  }
  return -1;
}

// The folder part of a path, or null when the path has no separator or only a leading one.
export function folderOf(path: string, kind: PlatformKind): string | null {
  const index = lastSeparatorIndex(path, kind);
  return index <= 0 ? null : path.slice(0, index);
}

export function fileNameOf(path: string, kind: PlatformKind): string {
  return path.slice(lastSeparatorIndex(path, kind) + 1);
}

export function pathKey(path: string, kind: PlatformKind): string {
  return kind === 'windows' ? path.replaceAll('\\', '/').toLowerCase() : path;
}

export function samePath(a: string, b: string, kind: PlatformKind): boolean {
  return pathKey(a, kind) === pathKey(b, kind);
}

// Windows forms only: "\" as "/", and the drive ("C:/") and network ("//") roots whose names
// compare without case.
const unify = (path: string, kind: PlatformKind) => (kind === 'windows' ? path.replaceAll('\\', '/') : path);
const foldsCase = (path: string, kind: PlatformKind) => kind === 'windows' && /^([A-Za-z]:\/|\/\/)/.test(path);

// The folder holding a path: "/" for a top-level entry, "C:/" for a drive's, null for a bare name.
export function parentOf(path: string, kind: PlatformKind): string | null {
  const unified = unify(path, kind);
  const index = unified.lastIndexOf('/');
  if (index < 0) return null;
  if (index === 0) return '/';
  if (kind === 'windows' && index === 2 && /^[A-Za-z]:\//.test(unified)) return unified.slice(0, 3);
  return unified.slice(0, index);
}

export function normalisedPath(path: string, kind: PlatformKind): string {
  const unified = unify(path, kind).replace(/\/+$/, '');
  return foldsCase(unify(path, kind), kind) ? unified.toLowerCase() : unified;
}

// A folder without a parent of its own (a root) has no siblings.
export function siblingParentOf(folder: string, kind: PlatformKind): string | null {
  const parent = parentOf(folder, kind);
  if (parent === null || normalisedPath(parent, kind) === normalisedPath(folder, kind)) return null;
  return parent;
}

// The listed entry a path names: the same path, else the one entry of that file name.
export function findPathIn<T extends { path: string; filename?: string }>(
  entries: readonly T[],
  path: string,
  kind: PlatformKind,
): number {
  const wanted = normalisedPath(path, kind);
  const exact = entries.findIndex((entry) => normalisedPath(entry.path, kind) === wanted);
  if (exact >= 0) return exact;
  const name = fileNameOf(unify(path, kind), kind);
  if (!name) return -1;
  const fold = foldsCase(unify(path, kind), kind);
  const same = (text: string) => (fold ? text.toLowerCase() === name.toLowerCase() : text === name);
  let found = -1;
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    if (!same(entry.filename || fileNameOf(unify(entry.path, kind), kind))) continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}
