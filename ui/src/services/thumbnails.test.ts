import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { MAX_THUMBNAILS_IN_FLIGHT, ThumbnailLoader } from './thumbnails';

function harness() {
  const requests: Array<{ path: string; cache: boolean; resolve: (url: string) => void; reject: (e: unknown) => void }> = [];
  const deferred: Array<() => void> = [];
  const loader = new ThumbnailLoader({
    fetch: (path, cache) => new Promise((resolve, reject) => requests.push({ path, cache, resolve, reject })),
    decode: () => Promise.resolve(),
    defer: (fn) => {
      deferred.push(fn);
      return () => deferred.splice(deferred.indexOf(fn), 1);
    },
    warn: () => undefined,
  });
  const runDeferred = () => {
    for (const fn of deferred.splice(0)) fn();
  };
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return { loader, requests, runDeferred, settle };
}

const list = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `/p/${i}.png`, key: `k${i}` }));

describe('thumbnail loader', () => {
  it('asks near the current image first and never more than three at once across generations', async () => {
    const { loader, requests, runDeferred, settle } = harness();
    const images = list(30);
    loader.schedule(images, 10, true);
    runDeferred();
    await settle();
    expect(requests.map((r) => r.path)).toEqual(['/p/10.png', '/p/9.png', '/p/11.png']);
    // A held arrow key: every step raises the generation while the first answers are held.
    for (let index = 11; index < 20; index += 1) {
      loader.schedule(images, index, true);
      runDeferred();
      await settle();
    }
    expect(requests).toHaveLength(MAX_THUMBNAILS_IN_FLIGHT);
    requests[0]!.resolve('url-10');
    await settle();
    // The freed slot goes to the newest generation's first image.
    expect(requests[3]!.path).toBe('/p/19.png');
    expect(loader.peakInFlight).toBe(MAX_THUMBNAILS_IN_FLIGHT);
    // An answer of an old generation is not stored.
    expect(get(loader.urls).has('k10')).toBe(false);
  });

  it('stores an answer of the current generation and fetches all again by the other method after a setting change', async () => {
    const { loader, requests, runDeferred, settle } = harness();
    const images = list(2);
    loader.schedule(images, 0, true);
    runDeferred();
    await settle();
    for (const r of requests.splice(0)) r.resolve(`asset-${r.path}`);
    await settle();
    expect(get(loader.urls).get('k0')).toBe('asset-/p/0.png');
    loader.schedule(images, 0, false);
    expect(get(loader.urls).size).toBe(0);
    runDeferred();
    await settle();
    expect(requests.map((r) => [r.path, r.cache])).toEqual([
      ['/p/0.png', false],
      ['/p/1.png', false],
    ]);
  });

  it('leaves a failed thumbnail for a later schedule and drops a key on request', async () => {
    const { loader, requests, runDeferred, settle } = harness();
    const images = list(1);
    loader.schedule(images, 0, true);
    runDeferred();
    await settle();
    requests[0]!.reject('decode failed');
    await settle();
    expect(get(loader.urls).size).toBe(0);
    loader.schedule(images, 0, true);
    runDeferred();
    await settle();
    requests[1]!.resolve('u');
    await settle();
    expect(get(loader.urls).get('k0')).toBe('u');
    loader.drop('k0', true);
    expect(get(loader.urls).size).toBe(0);
  });
});
