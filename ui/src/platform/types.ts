// The one interface through which the page reaches its host. Two adapters implement it:
// the WebKit message handler of the desktop program and a loopback WebSocket for tests.
//
// Message shape (shared by the WebSocket adapter, the fake core and the test bridge):
//   page connects to  ws://127.0.0.1:PORT/ipc?label=LABEL&token=TOKEN
//   call              {"id": N, "cmd": NAME, "args": {...}}
//   answer            {"id": N, "ok": true, "value": V} | {"id": N, "ok": false, "error": "sentence"}
//   event             {"event": NAME, "payload": V}
// Shell operations are calls whose name starts with "shell:" (see ShellOp below). The host
// adapter posts the same call object to the "vistelo" script-message handler and receives the
// answer object as the reply; events arrive through window.__visteloDispatch(event, payload).

import shellOpTable from './shell_ops.json';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Unlisten = () => void;
export type EventHandler = (payload: Json) => void;

export interface WindowInfo {
  label: string;
  visible: boolean;
}

// Physical pixels; divide by scaleFactor for CSS pixels.
export interface MonitorInfo {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  workArea: { x: number; y: number; width: number; height: number };
  primary?: boolean;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type PlatformKind = 'linux' | 'windows' | 'macos';

// Shell operation names, from the one table the desktop shells dispatch through; every one
// is answered like a command.
export type ShellOpKey = keyof typeof shellOpTable;
export const ShellOp = Object.fromEntries(
  Object.entries(shellOpTable).map(([key, row]) => [key, row.name]),
) as { readonly [K in ShellOpKey]: string };

// Events the shell itself sends to a window.
export const ShellEvent = {
  scaleChanged: 'shell:scale-changed',
  dragEnter: 'shell:drag-enter',
  dragOver: 'shell:drag-over',
  dragDrop: 'shell:drag-drop',
  dragLeave: 'shell:drag-leave',
  // The window moved (payload {x, y}, physical pixels), whoever moved it; and the window
  // manager's close request to a page that took them over (ShellOp.windowHandleCloseRequests).
  windowMoved: 'shell:window-moved',
  closeRequested: 'shell:close-requested',
} as const;

export interface Platform {
  readonly kind: PlatformKind;
  currentLabel(): string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<Json>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  emitTo(label: string, event: string, payload: Json): Promise<void>;
  windows(): Promise<WindowInfo[]>;
  monitors(): Promise<MonitorInfo[]>;
  // The monitor of this window, and the primary one; null when the shell knows none.
  currentMonitor(): Promise<MonitorInfo | null>;
  primaryMonitor(): Promise<MonitorInfo | null>;
  scaleFactor(): Promise<number>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  writeClipboardText(text: string): Promise<void>;
  assetUrl(path: string): string;
  storage(): Storage | null;
}
