import { describe, expect, it } from 'vitest';
import type { Json } from '../platform';
import { MetadataCache } from './metadata_cache';

function deferredFetcher() {
  const calls: Array<{ path: string; resolve: (v: Json) => void; reject: (e: unknown) => void }> = [];
  const fetcher = (path: string) => new Promise<Json>((resolve, reject) => calls.push({ path, resolve, reject }));
  return { calls, fetcher };
}

describe('metadata cache', () => {
  it('shares one request among concurrent askers and keeps the answer', async () => {
    const { calls, fetcher } = deferredFetcher();
    const cache = new MetadataCache(fetcher);
    const a = cache.fetch('/p/a.jpg', 'k1');
    const b = cache.fetch('/p/a.jpg', 'k1');
    expect(calls).toHaveLength(1);
    calls[0]!.resolve({ width: 4, height: 3, format: 'PNG' });
    expect(await a).toEqual(await b);
    expect(cache.lookup('/p/a.jpg', 'k1')).toMatchObject({ width: 4 });
    await cache.fetch('/p/a.jpg', 'k1');
    expect(calls).toHaveLength(1);
    cache.fetch('/p/a.jpg', 'k2');
    expect(calls).toHaveLength(2);
  });

  it('hands a failure to every waiter and asks again next time', async () => {
    const { calls, fetcher } = deferredFetcher();
    const cache = new MetadataCache(fetcher);
    const a = cache.fetch('/p/a.jpg');
    const b = cache.fetch('/p/a.jpg');
    calls[0]!.reject('not_found: /p/a.jpg');
    await expect(a).rejects.toBe('not_found: /p/a.jpg');
    await expect(b).rejects.toBe('not_found: /p/a.jpg');
    expect(cache.lookup('/p/a.jpg')).toBeNull();
    void cache.fetch('/p/a.jpg');
    expect(calls).toHaveLength(2);
  });

  it('invalidates every key of a path, cached or in flight, and only that path', async () => {
    const { calls, fetcher } = deferredFetcher();
    const cache = new MetadataCache(fetcher);
    const first = cache.fetch('/p/a.jpg', 'k1');
    calls[0]!.resolve({ width: 1, height: 1, format: 'PNG' });
    await first;
    void cache.fetch('/p/a.jpg', 'k2');
    const other = cache.fetch('/p/a.jpg.bak', 'k1');
    calls[2]!.resolve({ width: 2, height: 2, format: 'PNG' });
    await other;
    cache.invalidate('/p/a.jpg');
    expect(cache.lookup('/p/a.jpg', 'k1')).toBeNull();
    expect(cache.lookup('/p/a.jpg.bak', 'k1')).not.toBeNull();
    // The stale in-flight answer does not come back into the cache.
    calls[1]!.resolve({ width: 9, height: 9, format: 'PNG' });
    await Promise.resolve();
    expect(cache.lookup('/p/a.jpg', 'k2')).toBeNull();
    void cache.fetch('/p/a.jpg', 'k2');
    expect(calls).toHaveLength(4);
  });
});
