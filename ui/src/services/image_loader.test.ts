import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { asReduced, detailWanted, FullPictureSwap, isReduced, loadPicture, loadWithFallback, needsFullPicture } from './image_loader';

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

  // A view laid out at zero size (hidden, or not yet shown) has no box to fit: it asks for a copy
  // the size of the screen, never for the whole picture.
  it('asks for a screen-sized copy for a box that reads empty', async () => {
    const fetcher = answer(size(6000, 4000));
    vi.stubGlobal('fetch', fetcher);
    vi.stubGlobal('window', { devicePixelRatio: 2, screen: { width: 1600, height: 1000 } });
    const load = vi.fn(sized(3200, 2133));
    const { image } = await loadPicture('/a.jpg', { width: 0, height: 0 }, load);
    expect(fetcher).toHaveBeenCalledWith('/a.jpg?visteloFit=3200x2000');
    expect(load).not.toHaveBeenCalledWith('/a.jpg', expect.anything());
    expect(isReduced(image)).toBe(true);
  });

  it('fails on an error answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('gone', { status: 404 })));
    await expect(loadPicture('/a.jpg', { width: 10, height: 10 }, sized(1, 1))).rejects.toThrow('404');
  });
});

describe('detailWanted', () => {
  // A 6000 x 4000 photo shown from a 600 x 400 copy, in device pixels.
  const copy = () => asReduced({ naturalWidth: 600, naturalHeight: 400 } as HTMLImageElement, { width: 6000, height: 4000 });
  it.each([
    { what: 'a hidden view keeps its copy, whatever the scale its empty box reads', scale: 1, box: { width: 0, height: 0 }, wanted: 'none' },
    { what: 'a hidden view with one side left', scale: 1, box: { width: 640, height: 0 }, wanted: 'none' },
    { what: 'the copy fitted in its box', scale: 0.1, box: { width: 619, height: 418 }, wanted: 'none' },
    { what: 'a box grown past the copy asks for a copy of the box', scale: 0.2, box: { width: 1262, height: 800 }, wanted: 'box' },
    { what: 'a zoom past the box asks for the whole picture', scale: 1, box: { width: 1262, height: 800 }, wanted: 'full' },
  ])('$what', ({ scale, box, wanted }) => {
    expect(detailWanted(copy(), scale, box)).toBe(wanted);
  });

  it('asks nothing for the whole picture or no picture', () => {
    const whole = { naturalWidth: 6000, naturalHeight: 4000 } as HTMLImageElement;
    expect(detailWanted(whole, 4, { width: 800, height: 600 })).toBe('none');
    expect(detailWanted(null, 4, { width: 800, height: 600 })).toBe('none');
  });
});

describe('FullPictureSwap', () => {
  const image = (width: number, height: number) => ({ naturalWidth: width, naturalHeight: height }) as unknown as HTMLImageElement;

  // A picture too large to hand over whole comes, even when asked for whole, as the core's
  // largest copy: it keeps the picture's size and is never swapped again.
  it.each([
    { what: 'the whole picture', loaded: { width: 16384, height: 16384 }, reduced: false },
    { what: "the core's largest copy", loaded: { width: 5792, height: 5792 }, reduced: true },
  ])('takes $what in place of a copy', async ({ loaded, reduced }) => {
    const shown = asReduced(image(1000, 1000), { width: 16384, height: 16384 });
    const load = vi.fn(async () => ({ image: image(loaded.width, loaded.height), rgbReadable: true }));
    const swap = new FullPictureSwap(load);
    let applied: HTMLImageElement | null = null;
    await swap.swap(shown, 'asset://localhost/p.png', () => shown, (l) => (applied = l.image));
    expect(applied).not.toBeNull();
    const got = applied as unknown as HTMLImageElement;
    expect([got.naturalWidth, got.naturalHeight]).toEqual([16384, 16384]);
    expect(isReduced(got)).toBe(reduced);
    expect(needsFullPicture(got, 1)).toBe(false);
    await swap.swap(got, 'asset://localhost/p.png', () => got, () => undefined);
    expect(load).toHaveBeenCalledTimes(1);
  });
});
