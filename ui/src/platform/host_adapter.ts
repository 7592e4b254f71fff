import { BaseAdapter, errorText } from './base';
import type { Json, PlatformKind } from './types';

interface Answer {
  ok: boolean;
  value?: Json;
  error?: string;
}

interface HostHandler {
  postMessage(message: unknown): Promise<unknown>;
}

// What the desktop shell injects as a user script before the page runs.
export interface HostGlobals {
  webkit?: { messageHandlers?: { vistelo?: HostHandler } };
  __VISTELO_HOST__?: { label?: string; assetBase?: string; fonts?: Record<string, unknown> };
  __visteloDispatch?: (event: string, payload: Json) => void;
}

export class HostAdapter extends BaseAdapter {
  private nextId = 1;
  private readonly handler: HostHandler;

  constructor(globals: HostGlobals, kind: PlatformKind) {
    const handler = globals.webkit?.messageHandlers?.vistelo;
    if (!handler) throw new Error('the host message handler is missing');
    super(kind, globals.__VISTELO_HOST__?.label ?? 'main', globals.__VISTELO_HOST__?.assetBase ?? 'asset://localhost/');
    this.handler = handler;
    globals.__visteloDispatch = (event, payload) => this.dispatch(event, payload);
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Json> {
    const id = this.nextId++;
    let reply: unknown;
    try {
      reply = await this.handler.postMessage({ id, cmd, args });
    } catch (error) {
      throw errorText(error);
    }
    let answer: Answer | null = null;
    try {
      answer = (typeof reply === 'string' ? JSON.parse(reply) : reply) as Answer | null;
    } catch {
      answer = null;
    }
    if (!answer || typeof answer !== 'object') throw `malformed answer to ${cmd}`;
    if (answer.ok) return answer.value ?? null;
    throw answer.error ?? `${cmd} failed`;
  }
}
