import { describe, expect, it, vi } from 'vitest';
import { loadWithFallback } from './image_loader';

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
