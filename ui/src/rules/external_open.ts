import { folderOf, pathKey } from './paths';
import type { PlatformKind } from '../platform/types';

export const MULTI_LIMIT = 9;

export type BatchPlan =
  | { kind: 'none' }
  | { kind: 'folder'; folder: string }
  | { kind: 'image'; image: string }
  | { kind: 'multi'; images: string[] };

export function distinctPaths(paths: readonly unknown[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const path of paths) {
    if (typeof path !== 'string' || path === '' || seen.has(path)) continue;
    seen.add(path);
    out.push(path);
  }
  return out;
}

function allInOneFolder(images: string[], kind: PlatformKind): boolean {
  const folders = new Set<string>();
  for (const image of images) {
    const folder = folderOf(image, kind);
    if (folder === null) return false;
    folders.add(pathKey(folder, kind));
  }
  return folders.size === 1;
}

// One image or one folder's images open Browse; a mixed batch opens Free Compare.
export function planExternalBatch(images: readonly unknown[], folders: readonly unknown[], kind: PlatformKind): BatchPlan {
  const distinct = distinctPaths(images);
  const folderList = distinctPaths(folders);
  if (distinct.length === 0) {
    return folderList.length > 0 ? { kind: 'folder', folder: folderList[0]! } : { kind: 'none' };
  }
  if (distinct.length === 1 || allInOneFolder(distinct, kind)) return { kind: 'image', image: distinct[0]! };
  return { kind: 'multi', images: distinct.slice(0, MULTI_LIMIT) };
}
