import {
  ShellOp,
  type EventHandler,
  type Json,
  type MonitorInfo,
  type OpenDialogOptions,
  type Platform,
  type PlatformKind,
  type Unlisten,
  type WindowInfo,
} from './types';

// Shared plumbing of both adapters: event fan-out, asset addresses and the shell operations
// built on invoke.
export abstract class BaseAdapter implements Platform {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  constructor(
    readonly kind: PlatformKind,
    protected readonly label: string,
    private readonly assetBase: string,
  ) {}

  abstract invoke(cmd: string, args?: Record<string, unknown>): Promise<Json>;

  assetUrl(path: string): string {
    return this.assetBase + encodeURIComponent(path);
  }

  currentLabel(): string {
    return this.label;
  }

  protected dispatch(event: string, payload: Json): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`[platform] handler of ${event} failed`, error);
      }
    }
  }

  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => {
      this.handlers.get(event)?.delete(handler);
    };
  }

  async emitTo(label: string, event: string, payload: Json): Promise<void> {
    await this.invoke(ShellOp.emitTo, { target: label, event, payload });
  }

  async windows(): Promise<WindowInfo[]> {
    const value = await this.invoke(ShellOp.windowList, {});
    return Array.isArray(value) ? (value as unknown as WindowInfo[]) : [];
  }

  async monitors(): Promise<MonitorInfo[]> {
    const value = await this.invoke(ShellOp.monitors, {});
    return Array.isArray(value) ? value.map(monitorInfoOf).filter((m): m is MonitorInfo => m !== null) : [];
  }

  async currentMonitor(): Promise<MonitorInfo | null> {
    return monitorInfoOf(await this.invoke(ShellOp.monitorCurrent, {}));
  }

  async primaryMonitor(): Promise<MonitorInfo | null> {
    return monitorInfoOf(await this.invoke(ShellOp.monitorPrimary, {}));
  }

  async scaleFactor(): Promise<number> {
    const value = await this.invoke(ShellOp.windowScaleFactor, { label: this.label });
    return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 1;
  }

  async openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    const value = await this.invoke(ShellOp.dialogOpen, { ...options });
    if (typeof value === 'string') return value;
    if (Array.isArray(value)) return value.filter((item): item is string => typeof item === 'string');
    return null;
  }

  async writeClipboardText(text: string): Promise<void> {
    await this.invoke(ShellOp.clipboardWriteText, { text });
  }

  storage(): Storage | null {
    try {
      return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
      return null;
    }
  }
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const finite = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

// A monitor answer as the shells send it (physical pixels); a missing or bad scale reads as 1,
// a missing work area as the whole monitor, anything without a rectangle as no monitor.
export function monitorInfoOf(value: unknown): MonitorInfo | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const m = value as Record<string, unknown>;
  if (![m.x, m.y, m.width, m.height].every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const rect = { x: m.x as number, y: m.y as number, width: m.width as number, height: m.height as number };
  const scale = finite(m.scaleFactor, 1);
  const area = m.workArea && typeof m.workArea === 'object' ? (m.workArea as Record<string, unknown>) : {};
  return {
    name: typeof m.name === 'string' ? m.name : '',
    ...rect,
    scaleFactor: scale > 0 ? scale : 1,
    workArea: {
      x: finite(area.x, rect.x),
      y: finite(area.y, rect.y),
      width: finite(area.width, rect.width),
      height: finite(area.height, rect.height),
    },
  };
}
