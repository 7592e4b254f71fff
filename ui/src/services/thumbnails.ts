import { writable, type Readable, type Writable } from 'svelte/store';
import { AskQueue } from '../rules/ask_queue';

export interface ThumbEntry {
  path: string;
  key: string;
}

export interface ThumbnailDeps {
  // The thumbnail's URL by the method the cache setting picks.
  fetch(path: string, cacheEnabled: boolean): Promise<string>;
  decode(url: string): Promise<void>;
  warn(message: string, path: string, error: unknown): void;
  // The URL the core made ahead for this path, once, if any: shown without an ask.
  carried?(path: string, cacheEnabled: boolean): string | null;
}

// What the rows read: the URL of a key, if one is known.
export interface ThumbnailUrls {
  get(key: string): string | undefined;
  readonly size: number;
}

// Every request runs on the core's thumbnail lane, where other windows' asks wait too: three
// at once, whatever is on screen.
export const MAX_THUMBNAILS_IN_FLIGHT = 3;
// URLs kept for rows long scrolled away; beyond this the least recently wanted are forgotten
// (asking again is a cache hit in the core).
export const KEPT_THUMBNAILS = 2000;

interface Ask extends ThumbEntry {
  epoch: number;
  cacheEnabled: boolean;
}

// Thumbnails of the rows on screen: the list asks for what it shows, most wanted first, and
// every new view replaces the asks not yet started.
export class ThumbnailLoader {
  private readonly map = new Map<string, string>();
  private readonly store: Writable<ThumbnailUrls>;
  // Answers asked before a cache switch, a saved transform or a close are not stored.
  private epoch = 0;
  private lastList: readonly unknown[] | null = null;
  private lastCacheEnabled: boolean | null = null;
  private readonly asks: AskQueue<Ask>;

  constructor(private readonly deps: ThumbnailDeps) {
    this.store = writable(this.view());
    this.asks = new AskQueue<Ask>({
      limit: MAX_THUMBNAILS_IN_FLIGHT,
      keyOf: (ask) => `${ask.epoch}\u0000${ask.key}`,
      known: (ask) => this.map.has(ask.key),
      run: (ask) => this.load(ask),
    });
  }

  get urls(): Readable<ThumbnailUrls> {
    return this.store;
  }

  // For tests and the benchmark: the most requests seen at once.
  get peakInFlight(): number {
    return this.asks.peak;
  }

  // One read-only view per change, so a store subscriber sees a new value without a copy.
  private view(): ThumbnailUrls {
    const map = this.map;
    return { get: (key) => map.get(key), size: map.size };
  }

  private publish(): void {
    this.store.set(this.view());
  }

  // `list` is the whole list shown (compared by reference, read only at `wanted`); `keyOf`
  // gives an entry's identity key. Keys no longer in a new list lose their URL.
  schedule<E extends { path: string }>(
    list: readonly E[],
    wanted: readonly number[],
    keyOf: (entry: E) => string,
    cacheEnabled: boolean,
  ): void {
    let changed = false;
    if (this.lastCacheEnabled !== null && cacheEnabled !== this.lastCacheEnabled) {
      this.map.clear();
      this.epoch += 1;
      changed = true;
    }
    this.lastCacheEnabled = cacheEnabled;
    if (list !== this.lastList) {
      this.lastList = list;
      if (this.map.size > 0) {
        const keep = new Set(list.map(keyOf));
        for (const key of [...this.map.keys()]) if (!keep.has(key)) this.map.delete(key);
        changed = true;
      }
    }
    const asks: Ask[] = [];
    for (const index of wanted) {
      const entry = list[index];
      if (!entry) continue;
      const key = keyOf(entry);
      this.touch(key);
      const ready = this.map.has(key) ? null : (this.deps.carried?.(entry.path, cacheEnabled) ?? null);
      if (ready !== null) {
        this.map.set(key, ready);
        changed = true;
        continue;
      }
      asks.push({ path: entry.path, key, epoch: this.epoch, cacheEnabled });
    }
    if (changed) this.publish();
    this.asks.want(asks);
  }

  // A changed file or a saved transform: the old key's picture is no longer the file's.
  drop(key: string, raise = false): void {
    this.map.delete(key);
    if (raise) this.epoch += 1;
    this.publish();
  }

  clear(): void {
    this.map.clear();
    this.epoch += 1;
    this.lastList = null;
    this.asks.clear();
    this.publish();
  }

  // A wanted key moves to the young end of the map, away from eviction.
  private touch(key: string): void {
    const url = this.map.get(key);
    if (url === undefined) return;
    this.map.delete(key);
    this.map.set(key, url);
  }

  private async load(ask: Ask): Promise<void> {
    try {
      const url = await this.deps.fetch(ask.path, ask.cacheEnabled);
      if (ask.epoch !== this.epoch) return;
      await this.deps.decode(url);
      if (ask.epoch !== this.epoch) return;
      this.map.set(ask.key, url);
      while (this.map.size > KEPT_THUMBNAILS) this.map.delete(this.map.keys().next().value!);
      this.publish();
    } catch (error) {
      this.deps.warn('Failed to warm thumbnail', ask.path, error);
    }
  }
}
