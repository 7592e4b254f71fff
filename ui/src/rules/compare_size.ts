import type { Size } from './view_model';

export const COMPARE_EDGE = 1600;

// The common size a pair is compared and drawn at, by the core's own normalisation rule: the
// smaller image (A on a tie), its longer edge brought down to 1600.
export function compareSize(a: Size | null, b: Size | null): Size | null {
  if (!a || !b) return null;
  const areaA = a.width * a.height;
  const areaB = b.width * b.height;
  if (!(areaA > 0) || !(areaB > 0)) return null;
  const base = areaB < areaA ? b : a;
  const m = Math.max(base.width, base.height);
  if (m <= COMPARE_EDGE) return { width: base.width, height: base.height };
  const s = COMPARE_EDGE / m;
  return { width: Math.max(1, Math.floor(base.width * s)), height: Math.max(1, Math.floor(base.height * s)) };
}
