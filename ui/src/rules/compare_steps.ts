// Pair positions: which list a step moves, and whether it can.

import type { PageMode } from './settings';

export type { PageMode };

export interface Positions {
  indexA: number;
  indexB: number;
  lengthA: number;
  lengthB: number;
}

export function clampIndex(index: number, length: number): number {
  return length <= 0 ? 0 : Math.max(0, Math.min(index, length - 1));
}

export function stepPair(p: Positions, mode: PageMode, d: -1 | 1): { indexA: number; indexB: number } {
  return {
    indexA: mode === 'b-only' ? p.indexA : clampIndex(p.indexA + d, p.lengthA),
    indexB: mode === 'a-only' ? p.indexB : clampIndex(p.indexB + d, p.lengthB),
  };
}

export function canStepPair(p: Positions, mode: PageMode, d: -1 | 1): boolean {
  const can = (index: number, length: number) => (d < 0 ? length > 0 && index > 0 : length > 0 && index < length - 1);
  if (mode === 'a-only') return can(p.indexA, p.lengthA);
  if (mode === 'b-only') return can(p.indexB, p.lengthB);
  return can(p.indexA, p.lengthA) || can(p.indexB, p.lengthB);
}

export interface Siblings {
  parent: string;
  folders: string[];
  currentIndex: number;
}

// The two folders a directory step goes to, or null when either side cannot follow.
export function directoryTargets(a: Siblings | null, b: Siblings | null, d: -1 | 1): [string, string] | null {
  const target = (s: Siblings | null) => (s ? s.folders[s.currentIndex + d] : undefined);
  const ta = target(a);
  const tb = target(b);
  return ta !== undefined && tb !== undefined ? [ta, tb] : null;
}
