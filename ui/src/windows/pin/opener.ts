import type { Json } from '../../platform';
import type { Rect } from '../../rules/view_model';
import type { PinOutcome } from '../../shell/workspaces';

export type { PinOutcome };

export interface PinOptions {
  position?: string;
  size?: { width: number; height: number } | null;
  opacity?: number;
  alwaysOnTop?: boolean;
  focus?: boolean;
  maxEdge?: number;
}

export interface SnapshotPinRequest {
  sourceCanvas: HTMLCanvasElement;
  displayRect: Rect;
  sourceKind: 'single' | 'compare-a' | 'compare-b' | 'free-compare' | 'fullscreen';
  sourceTitle: string;
  options: PinOptions;
}

// The pin opening routine: the session of the opened pin, or null when nothing was visible.
export interface PinOpener {
  pinSnapshot(request: SnapshotPinRequest): Promise<Json | null>;
}

// The id a pin session carries, for the automation answer.
export function pinIdOf(session: Json): string | null {
  if (session && typeof session === 'object' && !Array.isArray(session)) {
    const id = (session as Record<string, Json>).id;
    if (typeof id === 'string') return id;
  }
  return null;
}

// Until the pin windows exist every pin fails visibly rather than pretending to succeed.
const unavailable: PinOpener = {
  pinSnapshot: () => Promise.reject(new Error('pin windows are not available in this build')),
};

let current: PinOpener = unavailable;

export function pinOpener(): PinOpener {
  return current;
}

export function setPinOpener(opener: PinOpener | null): void {
  current = opener ?? unavailable;
}

interface DriverWindow {
  location: { search: string };
  webkit?: { messageHandlers?: { vistelo?: unknown } };
  __visteloSetPinOpener?: typeof setPinOpener;
}

// Test runs (and only they) may stand a double in for the routine.
export function exposePinToTestDriver(win: DriverWindow): void {
  if (win.webkit?.messageHandlers?.vistelo) return;
  if (!new URLSearchParams(win.location.search).has('ipcToken')) return;
  win.__visteloSetPinOpener = setPinOpener;
}

if (typeof window !== 'undefined') exposePinToTestDriver(window as unknown as DriverWindow);
