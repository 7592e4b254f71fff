import { BaseAdapter } from './base';
import type { Json, PlatformKind } from './types';

interface Pending {
  resolve: (value: Json) => void;
  reject: (error: string) => void;
}

// Loopback adapter of the UI tests: the fake core or the desktop program's test bridge.
export class WsAdapter extends BaseAdapter {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly queue: string[] = [];
  private socket: WebSocket | null = null;
  private closedError: string | null = null;

  constructor(
    private readonly url: string,
    label: string,
    kind: PlatformKind,
    assetBase: string,
  ) {
    super(kind, label, assetBase);
  }

  connect(): Promise<void> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url);
      this.socket = socket;
      socket.addEventListener('open', () => {
        for (const frame of this.queue.splice(0)) socket.send(frame);
        resolve();
      });
      socket.addEventListener('message', (message) => this.receive(String(message.data)));
      socket.addEventListener('close', () => {
        this.closedError = 'the core connection is closed';
        this.queue.length = 0;
        for (const entry of this.pending.values()) entry.reject(this.closedError);
        this.pending.clear();
        reject(new Error(this.closedError));
      });
    });
  }

  private receive(text: string): void {
    let frame: { id?: number; ok?: boolean; value?: Json; error?: string; event?: string; payload?: Json };
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof frame.event === 'string') {
      this.dispatch(frame.event, frame.payload ?? null);
      return;
    }
    if (typeof frame.id !== 'number') return;
    const entry = this.pending.get(frame.id);
    if (!entry) return;
    this.pending.delete(frame.id);
    if (frame.ok) entry.resolve(frame.value ?? null);
    else entry.reject(typeof frame.error === 'string' ? frame.error : 'command failed');
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Json> {
    if (this.closedError) return Promise.reject(this.closedError);
    const id = this.nextId++;
    const frame = JSON.stringify({ id, cmd, args });
    return new Promise<Json>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(frame);
      else this.queue.push(frame);
    });
  }
}
