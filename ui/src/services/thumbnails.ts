import { writable, type Readable } from 'svelte/store';
import { thumbnailOrder } from '../rules/browse';

export interface ThumbEntry {
  path: string;
  key: string;
}

export interface ThumbnailDeps {
  // The thumbnail's URL by the method the cache setting picks.
  fetch(path: string, cacheEnabled: boolean): Promise<string>;
  decode(url: string): Promise<void>;
  defer(fn: () => void): () => void;
  warn(message: string, path: string, error: unknown): void;
}

// Every request runs on the core's blocking pool, where the current image's identity refresh
// waits behind them: three at once, whatever the generation.
export const MAX_THUMBNAILS_IN_FLIGHT = 3;
const WORKERS = 3;

export class ThumbnailLoader {
  private readonly map = new Map<string, string>();
  private readonly store = writable<ReadonlyMap<string, string>>(new Map());
  private readonly inFlight = new Map<string, number>();
  private generation = 0;
  private running = 0;
  private readonly waiters: Array<{ gen: number; resolve: (ok: boolean) => void }> = [];
  private cancelPending: (() => void) | null = null;
  private lastSignature: string | null = null;
  private lastCacheEnabled: boolean | null = null;
  // For tests and the benchmark: the most requests seen at once.
  peakInFlight = 0;

  constructor(private readonly deps: ThumbnailDeps) {}

  get urls(): Readable<ReadonlyMap<string, string>> {
    return this.store;
  }

  private publish(): void {
    this.store.set(new Map(this.map));
  }

  schedule(list: readonly ThumbEntry[], current: number, cacheEnabled: boolean): void {
    const signature = list.map((e) => e.key).join('\n');
    if (signature === this.lastSignature && list.length === 0 && cacheEnabled === this.lastCacheEnabled) return;
    if (signature !== this.lastSignature) {
      const keep = new Set(list.map((e) => e.key));
      for (const key of [...this.map.keys()]) if (!keep.has(key)) this.map.delete(key);
      this.publish();
    }
    if (this.lastCacheEnabled !== null && cacheEnabled !== this.lastCacheEnabled) {
      this.map.clear();
      this.inFlight.clear();
      this.publish();
    }
    this.lastSignature = signature;
    this.lastCacheEnabled = cacheEnabled;
    const gen = this.raise();
    this.cancelPending?.();
    const snapshot = list.slice();
    this.cancelPending = this.deps.defer(() => {
      this.cancelPending = null;
      void this.run(snapshot, current, gen, cacheEnabled);
    });
  }

  // A changed file or a saved transform: the old key's picture is no longer the file's.
  drop(key: string, raise = false): void {
    this.map.delete(key);
    this.inFlight.delete(key);
    this.publish();
    if (raise) this.raise();
  }

  clear(): void {
    this.map.clear();
    this.inFlight.clear();
    this.lastSignature = null;
    this.publish();
    this.raise();
    this.cancelPending?.();
    this.cancelPending = null;
  }

  private raise(): number {
    this.generation += 1;
    // Stale waiters give up their place in the queue at once.
    for (const waiter of this.waiters.splice(0)) waiter.resolve(false);
    return this.generation;
  }

  private acquire(gen: number): Promise<boolean> {
    if (gen !== this.generation) return Promise.resolve(false);
    if (this.running < MAX_THUMBNAILS_IN_FLIGHT) {
      this.running += 1;
      this.peakInFlight = Math.max(this.peakInFlight, this.running);
      return Promise.resolve(true);
    }
    return new Promise((resolve) => this.waiters.push({ gen, resolve }));
  }

  private release(): void {
    const next = this.waiters.shift();
    if (next) {
      // The slot passes on directly, so the count never rises above the cap.
      next.resolve(true);
      return;
    }
    this.running -= 1;
  }

  private async run(list: ThumbEntry[], current: number, gen: number, cacheEnabled: boolean): Promise<void> {
    const order = thumbnailOrder(list.length, current);
    let cursor = 0;
    const worker = async () => {
      while (gen === this.generation && cursor < order.length) {
        const entry = list[order[cursor++]!];
        if (!entry) continue;
        if (this.map.has(entry.key) || this.inFlight.get(entry.key) === gen) continue;
        if (!(await this.acquire(gen))) return;
        if (gen !== this.generation) {
          this.release();
          return;
        }
        this.inFlight.set(entry.key, gen);
        try {
          const url = await this.deps.fetch(entry.path, cacheEnabled);
          if (gen === this.generation) {
            await this.deps.decode(url);
            if (gen === this.generation) {
              this.map.set(entry.key, url);
              this.publish();
            }
          }
        } catch (error) {
          this.deps.warn('Failed to warm thumbnail', entry.path, error);
        } finally {
          if (this.inFlight.get(entry.key) === gen) this.inFlight.delete(entry.key);
          this.release();
        }
      }
    };
    await Promise.all(Array.from({ length: WORKERS }, worker));
  }
}
