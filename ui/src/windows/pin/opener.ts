import { platform, type Json } from '../../platform';
import { commands } from '../../services/commands';
import { writeItem } from '../../services/storage';
import { copyCanvasRegion, PinWindowOpener } from './open';
import type { PinOutcome } from '../../shell/workspaces';
import type { PinOptions, SnapshotPinRequest } from './types';

export type { PinOutcome };

export type { PinOptions, SnapshotPinRequest };

// The pin opening routine: the session of the opened pin, or null (snapshot) when nothing was
// visible; an image pin shows the file itself.
export interface PinOpener {
  pinSnapshot(request: SnapshotPinRequest): Promise<Json | null>;
  pinImage(path: string, title: string, sourceKind: string, options?: PinOptions): Promise<Json>;
}

// The id a pin session carries, for the automation answer.
export function pinIdOf(session: Json): string | null {
  if (session && typeof session === 'object' && !Array.isArray(session)) {
    const id = (session as Record<string, Json>).pinId;
    if (typeof id === 'string') return id;
  }
  return null;
}

let real: PinOpener | null = null;
let current: PinOpener | null = null;

function realOpener(): PinOpener {
  real ??= new PinWindowOpener({
    platform: platform(),
    commands,
    writeItem,
    now: () => Date.now(),
    random: Math.random,
    after: (ms, work) => void setTimeout(work, ms),
    copyRegion: copyCanvasRegion,
  });
  return real;
}

export function pinOpener(): PinOpener {
  return current ?? realOpener();
}

// null puts the real routine back.
export function setPinOpener(opener: PinOpener | null): void {
  current = opener;
}

interface DriverWindow {
  location: { search: string };
  webkit?: { messageHandlers?: { vistelo?: unknown } };
  __visteloSetPinOpener?: typeof setPinOpener;
  __visteloPinOpener?: typeof pinOpener;
}

// Test runs (and only they) may stand a double in for the routine, or call the real one.
export function exposePinToTestDriver(win: DriverWindow): void {
  if (win.webkit?.messageHandlers?.vistelo) return;
  if (!new URLSearchParams(win.location.search).has('ipcToken')) return;
  win.__visteloSetPinOpener = setPinOpener;
  win.__visteloPinOpener = pinOpener;
}

if (typeof window !== 'undefined') exposePinToTestDriver(window as unknown as DriverWindow);
