import type { PlatformKind } from './types';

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
