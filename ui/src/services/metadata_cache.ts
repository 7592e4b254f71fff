import type { Json } from '../platform';
import { commands } from './commands';

export interface ImageMetadata {
  width: number;
  height: number;
  format: string;
  [key: string]: Json;
}

type Fetcher = (path: string) => Promise<Json>;

const SEP = '\u0000';

// Page-wide: one "get_metadata" per path and identity key, shared by every asker; failures
// are not kept, so the next ask tries again.
export class MetadataCache {
  private readonly done = new Map<string, ImageMetadata>();
  private readonly pending = new Map<string, Promise<ImageMetadata>>();

  constructor(private readonly fetcher: Fetcher = (path) => commands.getMetadata(path)) {}

  private keyOf(path: string, identity: string): string {
    return identity ? `${path}${SEP}${identity}` : path;
  }

  lookup(path: string, identity = ''): ImageMetadata | null {
    return this.done.get(this.keyOf(path, identity)) ?? null;
  }

  fetch(path: string, identity = ''): Promise<ImageMetadata> {
    const key = this.keyOf(path, identity);
    const cached = this.done.get(key);
    if (cached) return Promise.resolve(cached);
    const running = this.pending.get(key);
    if (running) return running;
    const request = this.fetcher(path)
      .then((value) => {
        const record = value as ImageMetadata;
        // An invalidate while in flight drops the answer: it may describe the old file.
        if (this.pending.get(key) === request) this.done.set(key, record);
        return record;
      })
      .finally(() => {
        if (this.pending.get(key) === request) this.pending.delete(key);
      });
    this.pending.set(key, request);
    return request;
  }

  invalidate(path: string): void {
    const prefix = path + SEP;
    for (const map of [this.done, this.pending] as Map<string, unknown>[]) {
      for (const key of [...map.keys()]) if (key === path || key.startsWith(prefix)) map.delete(key);
    }
  }
}

export const metadataCache = new MetadataCache();
