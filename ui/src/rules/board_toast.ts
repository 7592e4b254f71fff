// Where a board toast sits: the middle of the canvas area, or just below the control that
// caused it, kept inside the window.
import type { Size } from './view_model';

export interface ControlBox {
  left: number;
  width: number;
  bottom: number;
}

export interface ToastPosition {
  centerX: number;
  top: number;
}

export function anchoredToastPosition(control: ControlBox, window: Size): ToastPosition {
  const half = Math.min(210, Math.max(120, (window.width - 24) / 2));
  const centre = control.left + control.width / 2;
  const low = 12 + half;
  const high = window.width - 12 - half;
  const centerX = high < low ? window.width / 2 : Math.min(high, Math.max(low, centre));
  return { centerX, top: Math.min(control.bottom + 8, window.height - 44) };
}
