import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The page's first load as the core serves it: the data block's text, or no block.
function carried(text: string | null): void {
  vi.stubGlobal('document', {
    getElementById: (id: string) => (id === 'vistelo-start' && text !== null ? { textContent: text } : null),
  });
  vi.stubGlobal('window', { innerWidth: 1280, innerHeight: 760 });
}

async function fresh(invoke?: (cmd: string, args: unknown) => Promise<unknown>) {
  vi.resetModules();
  vi.doMock('./image_loader', () => ({
    deviceBox: (width: number, height: number) => ({ width, height }),
    loadPicture: vi.fn(async (url: string) => ({ image: { url }, rgbReadable: true })),
  }));
  vi.doMock('../platform', () => ({
    platform: () => ({ kind: 'linux', invoke, assetUrl: (path: string) => `asset://localhost/${encodeURIComponent(path)}` }),
  }));
  return import('./start_answers');
}

const ENTRY = { path: '/p/b.jpg', filename: 'b.jpg', content_signature: 'sig-b' };
const DATA = {
  answers: [
    { cmd: 'load_app_state', args: {}, value: { last_tab: 'multi' } },
    { cmd: 'scan_folder', args: { folder: '/p', sortMode: 'natural' }, value: [{ path: '/p/a.jpg', filename: 'a.jpg' }, ENTRY] },
  ],
  picture: '/p/b.jpg',
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.doUnmock('./image_loader');
  vi.doUnmock('../platform');
});

describe('answers carried with the page', () => {
  it('answer the same call once, whatever the order of its arguments', async () => {
    carried(JSON.stringify(DATA));
    const start = await fresh();
    expect(start.takeStartAnswer('scan_folder', { folder: '/p', sortMode: 'name' })).toBeNull();
    expect(start.takeStartAnswer('scan_folder', { sortMode: 'natural', folder: '/p' })?.value).toEqual(DATA.answers[1]!.value);
    expect(start.takeStartAnswer('scan_folder', { folder: '/p', sortMode: 'natural' })).toBeNull();
    expect(start.takeStartAnswer('load_app_state', {})?.value).toEqual({ last_tab: 'multi' });
  });

  it('load the picture named at start for Browse to take once, until the start is done', async () => {
    carried(JSON.stringify(DATA));
    const start = await fresh();
    expect(start.startPaths()).toEqual(['/p/b.jpg']);
    start.loadStartPicture();
    expect(get(start.startPicturePending)).toBe(true);
    const url = `asset://localhost/${encodeURIComponent('/p/b.jpg')}?visteloSig=sig-b`;
    expect(start.takeStartPicture('asset://localhost/other')).toBeNull();
    expect(await start.takeStartPicture(url)).toEqual({ url: expect.stringContaining('visteloSig=sig-b') });
    expect(start.takeStartPicture(url)).toBeNull();
    start.dropStartAnswers();
    expect(get(start.startPicturePending)).toBe(false);
    expect(start.takeStartAnswer('load_app_state', {})).toBeNull();
  });

  it('name the folder named at start as its batch, with no picture to load', async () => {
    carried(JSON.stringify({ ...DATA, picture: null, folder: '/p' }));
    const start = await fresh();
    expect(start.startPaths()).toEqual(['/p']);
    start.loadStartPicture();
    expect(get(start.startPicturePending)).toBe(false);
    start.dropStartAnswers();
    expect(start.startPaths()).toBeNull();
  });

  it('give a row the thumbnail made ahead by the form the cache setting picks, once', async () => {
    const thumbnail = { cmd: 'get_thumbnail_path', args: { path: '/p/a.jpg', size: 144 }, value: '/cache/thumbs/k.jpg' };
    carried(JSON.stringify({ ...DATA, picture: null, folder: '/p', answers: [...DATA.answers, thumbnail] }));
    const decoded: string[] = [];
    vi.stubGlobal('Image', class {
      src = '';
      decode() {
        decoded.push(this.src);
        return Promise.resolve();
      }
    });
    vi.stubGlobal('requestAnimationFrame', (fn: () => void) => fn());
    const start = await fresh();
    await start.startThumbnailsDrawn();
    expect(start.takeStartThumbnail('/p/a.jpg', false)).toBeNull();
    const url = `asset://localhost/${encodeURIComponent('/cache/thumbs/k.jpg')}`;
    expect(start.takeStartThumbnail('/p/a.jpg', true)).toBe(url);
    expect(start.takeStartThumbnail('/p/a.jpg', true)).toBeNull();
    await start.startThumbnailsDrawn();
    expect(decoded).toEqual([url]);
  });

  it('ask for a held answer as the page starts, for the same call to take once', async () => {
    const listing = [ENTRY];
    const held = { cmd: 'scan_folder', args: { folder: '/p', sortMode: 'natural' }, held: true };
    const invoke = vi.fn(async () => listing);
    carried(JSON.stringify({ answers: [DATA.answers[0], held], picture: null, folder: '/p' }));
    const start = await fresh(invoke);
    expect(start.startPaths()).toEqual(['/p']);
    expect(invoke.mock.calls).toEqual([['scan_folder', { folder: '/p', sortMode: 'natural' }]]);
    expect(await start.takeStartAnswer('scan_folder', { sortMode: 'natural', folder: '/p' })?.value).toBe(listing);
    expect(start.takeStartAnswer('scan_folder', { folder: '/p', sortMode: 'natural' })).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('are none without a data block or with a damaged one', async () => {
    for (const text of [null, '{not json', '{"answers":"x"}']) {
      carried(text);
      const start = await fresh();
      expect(start.takeStartAnswer('load_app_state', {})).toBeNull();
      expect(start.startPaths()).toBeNull();
      start.loadStartPicture();
      expect(get(start.startPicturePending)).toBe(false);
    }
  });
});
