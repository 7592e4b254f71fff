import { platform, ShellOp, type Json, type MonitorInfo, type Platform } from '../../platform';
import { removeItem, StorageKey, writeJson } from '../../services/storage';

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

export interface Rectangle {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The monitor in logical units (the shells take positions and sizes in them); without any
// monitor the screen's size at the origin.
export function targetRectangle(
  monitor: MonitorInfo | null,
  screen: { width?: number; height?: number } | null,
): Rectangle {
  if (!monitor) {
    const side = (v: number | undefined, fallback: number) =>
      Math.max(1, Math.round(typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback));
    return { x: 0, y: 0, width: side(screen?.width, 1280), height: side(screen?.height, 800) };
  }
  const scale = Number.isFinite(monitor.scaleFactor) && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  return {
    x: Math.round(monitor.x / scale),
    y: Math.round(monitor.y / scale),
    width: Math.max(1, Math.round(monitor.width / scale)),
    height: Math.max(1, Math.round(monitor.height / scale)),
  };
}

// The last session handed to each viewer, kept for the viewer's "ready" call: a page that
// loaded after both hand-overs (or found nothing in storage) asks for it once it listens.
const lastSessions = new Map<string, Json>();
const answering = new Map<string, Platform>();

export const readyEvent = (target: ViewerWindow) => target.sessionEvent.replace(/:session$/, ':ready');

async function answerReady(target: ViewerWindow): Promise<void> {
  const shell = platform();
  if (answering.get(target.label) === shell) return;
  answering.set(target.label, shell);
  try {
    await shell.listen(readyEvent(target), () => {
      const session = lastSessions.get(target.label);
      if (session !== undefined) void handOver(session, target, false);
    });
  } catch {
    answering.delete(target.label);
  }
}

// Stored for a viewer that starts later, sent to one already listening. A session the store
// refuses (its quota) must not leave an older one under the key, or the viewer starts on it.
async function handOver(session: Json, target: ViewerWindow, store: boolean): Promise<void> {
  if (store && !writeJson(target.storageKey, session)) removeItem(target.storageKey);
  await platform().emitTo(target.label, target.sessionEvent, session).catch(() => {});
}

const ignore = () => {};

async function realOpener(session: Json, target: ViewerWindow): Promise<void> {
  const shell = platform();
  lastSessions.set(target.label, session);
  await answerReady(target);
  await handOver(session, target, true);
  const monitor = (await shell.currentMonitor().catch(() => null)) ?? (await shell.primaryMonitor().catch(() => null));
  const rect = targetRectangle(monitor, typeof window !== 'undefined' ? window.screen : null);
  // At most one viewer: the old one goes first, closed when it cannot be destroyed.
  await shell.invoke(ShellOp.windowDestroy, { label: target.label }).catch(() =>
    shell.invoke(ShellOp.windowClose, { label: target.label }).catch(ignore),
  );
  try {
    await shell.invoke(ShellOp.windowCreate, {
      label: target.label,
      url: target.url,
      title: target.title,
      x: rect.x,
      y: rect.y,
      width: rect.width,
      height: rect.height,
      decorations: false,
      resizable: false,
      focus: false,
      skipTaskbar: true,
      visible: false,
    });
  } catch (error) {
    console.error(`Failed to open ${target.title}`, error);
    throw error;
  }
  // Window managers may place a new window by their own rule; put it where it belongs.
  await shell.invoke(ShellOp.windowSetPosition, { label: target.label, x: rect.x, y: rect.y }).catch(ignore);
  await shell.invoke(ShellOp.windowSetSize, { label: target.label, width: rect.width, height: rect.height }).catch(ignore);
  await handOver(session, target, false);
}

let current: ViewerOpener = realOpener;

export function openViewerWindow(session: Json, target: ViewerWindow = FULLSCREEN_VIEWER): Promise<void> {
  return current(session, target);
}

export function setViewerOpener(opener: ViewerOpener | null): void {
  current = opener ?? realOpener;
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
