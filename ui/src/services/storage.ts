import { platform } from '../platform';

// Every key of the page's local storage starts with "vistelo."; a missing store reads as the
// defaults and writes nothing.
export const StorageKey = {
  acceptedLegalConsent: 'vistelo.acceptedLegalConsent',
  playbackMode: 'vistelo.single.playbackMode',
  playbackIntervalSeconds: 'vistelo.single.playbackIntervalSeconds',
  sidebarWidth: 'vistelo.single.sidebar.width',
  sidebarCollapsed: 'vistelo.single.sidebar.collapsed',
  fullscreenSession: 'vistelo.fullscreen.session',
  multiFullscreenSession: 'vistelo.multiFullscreen.session',
  pinSessionPrefix: 'vistelo.pin.session.',
} as const;

let override: (() => Storage | null) | null = null;

// Tests hand in their own store; the page uses the platform's.
export function setStorageProvider(provider: (() => Storage | null) | null): void {
  override = provider;
}

function store(): Storage | null {
  try {
    return override ? override() : platform().storage();
  } catch {
    return null;
  }
}

export function readItem(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): boolean {
  const target = store();
  if (!target) return false;
  try {
    target.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // a store that refuses removal keeps its value; nothing depends on it
  }
}

export function readJson(key: string): unknown {
  const text = readItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  return writeItem(key, JSON.stringify(value));
}

export type PlaybackMode = 'manual' | 'auto' | 'loop';

export function parsePlaybackMode(text: string | null): PlaybackMode {
  return text === 'auto' || text === 'loop' ? text : 'manual';
}

export function parsePlaybackInterval(text: string | null): number {
  const allowed = ['1', '2', '3', '5', '10'];
  return text !== null && allowed.includes(text) ? Number(text) : 3;
}

export function parseSidebarWidth(text: string | null): number {
  if (text === null) return 300;
  const value = text.trim() === '' ? Number.NaN : Number(text);
  if (!Number.isFinite(value)) return 320;
  return Math.min(420, Math.max(300, value));
}

export function parseSidebarCollapsed(text: string | null): boolean {
  return text === '1';
}
