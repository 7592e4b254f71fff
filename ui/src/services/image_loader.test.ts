import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isReduced, loadPicture, loadWithFallback, needsFullPicture } from './image_loader';

const picture = (name: string) => ({ name }) as unknown as HTMLImageElement;

describe('loadWithFallback', () => {
  // Drawing a picture to learn whether the canvas stays readable decodes all of it on the
  // page's thread: only a picture loaded without CORS is checked that way.
  it.each([
    { what: 'a CORS load is readable without being drawn', corsFails: false, checked: false, readable: true },
    { what: 'a plain load after a refused CORS load is checked', corsFails: true, checked: true, readable: false },
  ])('$what', async ({ corsFails, checked, readable }) => {
    const load = vi.fn(async (url: string, anonymous: boolean) => {
      if (anonymous && corsFails) throw new Error('refused');
      return picture(`${url}:${anonymous}`);
    });
    const check = vi.fn(() => false);
    const result = await loadWithFallback('/a.jpg', (p) => `asset:${p}`, check, load);
    expect(check).toHaveBeenCalledTimes(checked ? 1 : 0);
    expect(result.rgbReadable).toBe(readable);
    expect(load).toHaveBeenLastCalledWith('asset:/a.jpg', !corsFails);
  });

  it('fails when the plain load fails too', async () => {
    const load = vi.fn(async () => {
      throw new Error('gone');
    });
    await expect(loadWithFallback('/a.jpg', (p) => p, () => true, load)).rejects.toThrow('gone');
  });
});

describe('loadPicture', () => {
  const sized = (width: number, height: number) => async () =>
    ({ naturalWidth: width, naturalHeight: height }) as unknown as HTMLImageElement;
  const answer = (headers: Record<string, string>) =>
    vi.fn(async () => new Response(new Blob(['x']), { status: 200, headers }));
  const size = (w: number, h: number) => ({ 'X-Vistelo-Picture-Width': String(w), 'X-Vistelo-Picture-Height': String(h) });

  beforeEach(() => {
    URL.createObjectURL = vi.fn(() => 'blob:picture');
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => vi.unstubAllGlobals());

  // The copy reports the full picture's size, so fit and zoom see the picture as it is, and says
  // how much detail it holds, so zooming past it asks for the full one.
  it.each([
    { what: 'a reduced copy', headers: size(6000, 4000), reduced: true, natural: [6000, 4000], fullAt: { within: 0.2, past: 0.26 } },
    { what: 'the whole picture (sizes agree)', headers: size(1500, 1000), reduced: false, natural: [1500, 1000], fullAt: null },
    { what: 'an answer without sizes', headers: {} as Record<string, string>, reduced: false, natural: [1500, 1000], fullAt: null },
  ])('$what', async ({ headers, reduced, natural, fullAt }) => {
    const fetcher = answer(headers);
    vi.stubGlobal('fetch', fetcher);
    const { image, rgbReadable } = await loadPicture('asset://localhost/a.jpg?visteloSig=k', { width: 1279.5, height: 800 }, sized(1500, 1000));
    expect(fetcher).toHaveBeenCalledWith('asset://localhost/a.jpg?visteloSig=k&visteloFit=1280x800');
    expect(rgbReadable).toBe(true);
    expect([image.naturalWidth, image.naturalHeight]).toEqual(natural);
    expect(isReduced(image)).toBe(reduced);
    if (fullAt) {
      expect(needsFullPicture(image, fullAt.within)).toBe(false);
      expect(needsFullPicture(image, fullAt.past)).toBe(true);
    }
  });

  it.each([
    { what: 'no box', box: null, fetchFails: false },
    { what: 'a fetch the source refuses', box: { width: 800, height: 600 }, fetchFails: true },
  ])('loads the whole picture for $what', async ({ box, fetchFails }) => {
    const fetcher = vi.fn(async () => {
      if (fetchFails) throw new TypeError('refused');
      return new Response('');
    });
    vi.stubGlobal('fetch', fetcher);
    const load = vi.fn(sized(40, 30));
    const { image } = await loadPicture('/a.png', box, load);
    expect(load).toHaveBeenLastCalledWith('/a.png', true);
    expect(fetcher).toHaveBeenCalledTimes(fetchFails ? 1 : 0);
    expect(isReduced(image)).toBe(false);
  });

  it('fails on an error answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('gone', { status: 404 })));
    await expect(loadPicture('/a.jpg', { width: 10, height: 10 }, sized(1, 1))).rejects.toThrow('404');
  });
});
