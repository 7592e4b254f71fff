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
    return Array.isArray(value) ? (value as unknown as MonitorInfo[]) : [];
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
