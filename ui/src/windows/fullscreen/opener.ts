import type { Json } from '../../platform';
import { StorageKey } from '../../services/storage';

// A full-screen window the opener can make: the single viewer or the multi-image one.
export interface ViewerWindow {
  label: string;
  url: string;
  title: string;
  storageKey: string;
  sessionEvent: string;
}

export const FULLSCREEN_VIEWER: ViewerWindow = {
  label: 'fullscreen-viewer',
  url: '/?view=fullscreen',
  title: 'Vistelo Fullscreen',
  storageKey: StorageKey.fullscreenSession,
  sessionEvent: 'fullscreen:session',
};

export const MULTI_FULLSCREEN_VIEWER: ViewerWindow = {
  label: 'multi-fullscreen-viewer',
  url: '/?view=multi-fullscreen',
  title: 'Vistelo Free Compare Fullscreen',
  storageKey: StorageKey.multiFullscreenSession,
  sessionEvent: 'multi-fullscreen:session',
};

// Hands the session over and opens the viewer on the calling window's monitor; rejects when the
// window cannot be created.
export type ViewerOpener = (session: Json, target: ViewerWindow) => Promise<void>;

const unavailable: ViewerOpener = () => Promise.reject(new Error('full-screen viewers are not available in this build'));

let current: ViewerOpener = unavailable;

export function openViewerWindow(session: Json, target: ViewerWindow = FULLSCREEN_VIEWER): Promise<void> {
  return current(session, target);
}

// Whether a real opener is installed, so callers can keep their full-screen buttons disabled.
export function viewerOpenerAvailable(): boolean {
  return current !== unavailable;
}

export function setViewerOpener(opener: ViewerOpener | null): void {
  current = opener ?? unavailable;
}

interface DriverWindow {
  location: { search: string };
  webkit?: { messageHandlers?: { vistelo?: unknown } };
  __visteloSetViewerOpener?: typeof setViewerOpener;
}

// Test runs (and only they) may stand a double in for the opener.
export function exposeViewerOpenerToTestDriver(win: DriverWindow): void {
  if (win.webkit?.messageHandlers?.vistelo) return;
  if (!new URLSearchParams(win.location.search).has('ipcToken')) return;
  win.__visteloSetViewerOpener = setViewerOpener;
}

if (typeof window !== 'undefined') exposeViewerOpenerToTestDriver(window as unknown as DriverWindow);
