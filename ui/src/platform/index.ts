import { HostAdapter, type HostGlobals } from './host_adapter';
import type { Platform, PlatformKind } from './types';
import { WsAdapter } from './ws_adapter';

export * from './types';

export function platformKindOf(userAgent: string): PlatformKind {
  if (/\bMacintosh\b|Mac OS X/.test(userAgent)) return 'macos';
  if (/\bWindows\b/.test(userAgent)) return 'windows';
  return 'linux';
}

let current: Platform | null = null;

export function platform(): Platform {
  if (!current) throw new Error('the platform layer is not connected yet');
  return current;
}

export function setPlatform(value: Platform): void {
  current = value;
}

// Chooses the adapter: the WebKit message handler inside the desktop program, else the loopback
// WebSocket named by the page URL (ipcToken, ipcLabel), which only test runs provide.
export async function connectPlatform(win: Window & HostGlobals = window): Promise<Platform> {
  const kind = platformKindOf(win.navigator.userAgent);
  if (win.webkit?.messageHandlers?.vistelo) {
    current = new HostAdapter(win, kind);
    return current;
  }
  const query = new URLSearchParams(win.location.search);
  const token = query.get('ipcToken');
  if (!token) throw new Error('no host bridge available');
  const label = query.get('ipcLabel') ?? 'main';
  const wsUrl = `ws://${win.location.host}/ipc?label=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`;
  const adapter = new WsAdapter(wsUrl, label, kind, `${win.location.origin}/asset?path=`);
  // Calls queue until the socket opens, so the page mounts without waiting for the handshake.
  adapter.connect().catch((error) => console.error('[platform]', error));
  current = adapter;
  return adapter;
}
