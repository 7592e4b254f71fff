import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { KEPT_THUMBNAILS, MAX_THUMBNAILS_IN_FLIGHT, ThumbnailLoader } from './thumbnails';

function harness(answerAtOnce = false, made = new Map<string, string>()) {
  const requests: Array<{ path: string; cache: boolean; resolve: (url: string) => void; reject: (e: unknown) => void }> = [];
  const loader = new ThumbnailLoader({
    fetch: (path, cache) =>
      answerAtOnce
        ? Promise.resolve(`u-${path}`)
        : new Promise((resolve, reject) => requests.push({ path, cache, resolve, reject })),
    decode: () => Promise.resolve(),
    warn: () => undefined,
    carried: (path, cache) => {
      const url = made.get(`${cache}:${path}`) ?? null;
      made.delete(`${cache}:${path}`);
      return url;
    },
  });
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return { loader, requests, settle };
}

interface Item {
  path: string;
  key: string;
}
const list = (n: number, tag = ''): Item[] => Array.from({ length: n }, (_, i) => ({ path: `/p/${i}.png`, key: `k${i}${tag}` }));
const keyOf = (e: Item) => e.key;
const range = (a: number, b: number) => Array.from({ length: b - a }, (_, i) => a + i);

describe('thumbnail loader', () => {
  it('asks for the wanted rows first, never more than three at once while the view moves on', async () => {
    const { loader, requests, settle } = harness();
    const images = list(50_000);
    loader.schedule(images, range(0, 10), keyOf, true);
    expect(requests.map((r) => r.path)).toEqual(['/p/0.png', '/p/1.png', '/p/2.png']);
    // Scrolled far down while the first answers are held: the old rows' asks are dropped.
    for (let top = 100; top <= 40_000; top += 4000) loader.schedule(images, range(top, top + 10), keyOf, true);
    expect(requests).toHaveLength(MAX_THUMBNAILS_IN_FLIGHT);
    requests[0]!.resolve('url-0');
    await settle();
    // The freed slot goes to the newest view's first row; the answer already asked is kept.
    expect(requests[3]!.path).toBe('/p/36100.png');
    expect(get(loader.urls).get('k0')).toBe('url-0');
    expect(loader.peakInFlight).toBe(MAX_THUMBNAILS_IN_FLIGHT);
  });

  it('shows the thumbnails made ahead at once, by the form the setting picks, and asks only for the rest', () => {
    const made = new Map([
      ['true:/p/0.png', 'ahead-0'],
      ['true:/p/2.png', 'ahead-2'],
      ['false:/p/1.png', 'data-1'],
    ]);
    const { loader, requests } = harness(false, made);
    loader.schedule(list(4), range(0, 4), keyOf, true);
    expect(get(loader.urls).get('k0')).toBe('ahead-0');
    expect(get(loader.urls).get('k2')).toBe('ahead-2');
    expect(requests.map((r) => r.path)).toEqual(['/p/1.png', '/p/3.png']);
    expect(made.size).toBe(1);
  });

  it('fetches all again by the other method after a setting change and never stores an answer asked before it', async () => {
    const { loader, requests, settle } = harness();
    const images = list(2);
    loader.schedule(images, [0, 1], keyOf, true);
    requests[0]!.resolve('asset-0');
    await settle();
    expect(get(loader.urls).get('k0')).toBe('asset-0');
    loader.schedule(images, [0, 1], keyOf, false);
    expect(get(loader.urls).size).toBe(0);
    requests[1]!.resolve('asset-1');
    await settle();
    expect(get(loader.urls).get('k1')).toBeUndefined();
    expect(requests.map((r) => [r.path, r.cache])).toEqual([
      ['/p/0.png', true],
      ['/p/1.png', true],
      ['/p/0.png', false],
      ['/p/1.png', false],
    ]);
  });

  it('leaves a failed thumbnail for a later schedule, drops a key on request and forgets keys a new list lacks', async () => {
    const { loader, requests, settle } = harness();
    const images = list(2);
    loader.schedule(images, [0], keyOf, true);
    requests[0]!.reject('decode failed');
    await settle();
    expect(get(loader.urls).size).toBe(0);
    loader.schedule(images, [0, 1], keyOf, true);
    requests[1]!.resolve('u0');
    requests[2]!.resolve('u1');
    await settle();
    expect(get(loader.urls).get('k0')).toBe('u0');
    loader.drop('k0', true);
    expect(get(loader.urls).get('k0')).toBeUndefined();
    // A saved file gets a new key: the new list keeps only what is still in it.
    const renewed = [images[0]!, { path: '/p/1.png', key: 'k1-new' }];
    loader.schedule(renewed, [], keyOf, true);
    expect(get(loader.urls).size).toBe(0);
  });

  it('forgets the least recently wanted thumbnails beyond its bound, never the rows in view', async () => {
    const { loader, settle } = harness(true);
    const images = list(KEPT_THUMBNAILS + 50);
    loader.schedule(images, [0], keyOf, true);
    await settle();
    for (let top = 1; top < images.length; top += 25) {
      // Row 0 stays in view the whole time, as a sticky current row would.
      loader.schedule(images, [0, ...range(top, Math.min(top + 25, images.length))], keyOf, true);
      for (let i = 0; i < 60; i += 1) await settle();
    }
    const urls = get(loader.urls);
    expect(urls.size).toBe(KEPT_THUMBNAILS);
    expect(urls.get('k0')).toBe('u-/p/0.png');
    expect(urls.get('k1')).toBeUndefined();
  });
});
