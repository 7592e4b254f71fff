import { get, writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { IDENTITY_TRANSFORM } from '../../rules/view_model';
import { asReduced, isReduced } from '../../services/image_loader';
import type { MetadataCache } from '../../services/metadata_cache';
import type { ThumbnailLoader } from '../../services/thumbnails';
import { BrowseModel, type BrowseCommands } from './model';
import type { BrowsePlayback } from './playback';
import { createBrowseStores, type ImageEntry } from './stores';

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

function entry(folder: string, filename: string, signature = `${folder}/${filename}#1`): ImageEntry {
  return {
    path: `${folder}/${filename}`,
    filename,
    file_size: 10,
    modified: '2026-01-02 03:04:05',
    modified_unix_nanos: '1',
    content_signature: signature,
    is_symlink: false,
    symlink_target_path: null,
  };
}

interface Gate {
  url: string;
  release(ok: boolean): void;
}

// A model over fake commands: folders list what `lists` holds, positions are remembered as the
// core does, and every picture load waits until the test releases it; with `holdHistory`, each
// history write waits too, until the test answers it from `historyWrites`.
function setup(lists: Record<string, ImageEntry[]>, remembered: Record<string, string> = {}, holdHistory = false) {
  const positions: Array<[string, string]> = [];
  const historyWrites: Array<() => void> = [];
  const gates: Gate[] = [];
  const dropped: string[] = [];
  const commands = {
    scanFolder: async (folder: string) => lists[folder] ?? [],
    getFolderPosition: async (_category: string, folder: string) => remembered[folder] ?? null,
    addHistory: () => (holdHistory ? new Promise((resolve) => historyWrites.push(() => resolve(null))) : Promise.resolve(null)),
    setFolderPosition: async (_category: string, folder: string, filename: string) => {
      positions.push([folder, filename]);
      remembered[folder] = filename;
      return null;
    },
    getFileIdentity: async (path: string) => {
      const found = Object.values(lists).flat().find((e) => e.path === path);
      if (!found) throw new Error('Unsupported image file');
      return { content_signature: found.content_signature, modified: found.modified, file_size: found.file_size };
    },
    saveImageTransform: async () => null,
  } as unknown as BrowseCommands;
  const playback = { stop: () => undefined, mode: writable('manual'), toggle: () => undefined } as unknown as BrowsePlayback;
  const model = new BrowseModel(createBrowseStores(), {
    commands,
    kind: 'linux',
    imageUrl: (path, key, stamp) => `${path}?${key}&${stamp}`,
    // A picture loaded for the stage comes reduced, as the core answers a photo larger than it.
    loadImage: (url, full) =>
      new Promise((resolve, reject) => {
        gates.push({
          url: full ? `${url}#full` : url,
          release: (ok) => {
            if (!ok) return reject(new Error('no'));
            const image = full
              ? ({ url: `${url}#full`, naturalWidth: 40, naturalHeight: 20 } as unknown as HTMLImageElement)
              : asReduced({ url, naturalWidth: 4, naturalHeight: 2 } as unknown as HTMLImageElement, { width: 40, height: 20 });
            resolve(image);
          },
        });
      }),
    confirm: () => true,
    now: () => 1000,
    timers: { setTimeout: () => 0, clearTimeout: () => undefined },
    frame: (fn) => fn(),
    metadata: { invalidate: () => undefined } as unknown as MetadataCache,
    thumbnails: { drop: (key: string) => void dropped.push(key) } as unknown as ThumbnailLoader,
    translate: (key) => key,
    onsave: () => undefined,
    playback,
    setSidebarCollapsed: () => undefined,
    onFolderClosed: () => undefined,
  });
  // Lets the identity refresh run, then answers the newest picture load.
  const settle = async (ok = true) => {
    await flush();
    gates.pop()?.release(ok);
    await flush();
  };
  const shownUrl = () => (get(model.image) as unknown as { url: string } | null)?.url ?? null;
  return { model, positions, gates, settle, shownUrl, dropped, historyWrites };
}

describe('Browse model', () => {
  it('keeps each folder its own current file across folder changes', async () => {
    const A = ['a.png', 'b.png', 'c.png'].map((name) => entry('/A', name));
    const B = ['b.png', 'z.png'].map((name) => entry('/B', name));
    const { model, positions } = setup({ '/A': A, '/B': B }, { '/A': 'c.png' });
    await model.openFolder('/A');
    expect(get(model.stores.currentImage)?.path).toBe('/A/c.png');
    await model.openFolder('/B');
    expect(get(model.stores.currentImage)?.path).toBe('/B/b.png');
    await model.openFolder('/A');
    expect(get(model.stores.currentImage)?.path).toBe('/A/c.png');
    // Only a file of the folder itself is ever written as its position.
    expect(positions).toEqual([
      ['/A', 'c.png'],
      ['/B', 'b.png'],
      ['/A', 'c.png'],
    ]);
  });

  it('lists the folder while its history entry is being written, and is done once it is', async () => {
    const A = ['a.png', 'b.png'].map((name) => entry('/A', name));
    const { model, historyWrites } = setup({ '/A': A }, { '/A': 'b.png' }, true);
    let done = false;
    const opened = model.openFolder('/A').then(() => (done = true));
    await flush();
    expect(get(model.stores.filteredImages).map((e) => e.filename)).toEqual(['a.png', 'b.png']);
    expect(get(model.stores.currentImage)?.path).toBe('/A/b.png');
    expect(historyWrites).toHaveLength(1);
    expect(done).toBe(false);
    historyWrites[0]!();
    await opened;
    expect(done).toBe(true);
  });

  it('shows the files on screen again from the file once they changed, and says when the shown one is gone', async () => {
    const lists = { '/A': [entry('/A', 'a.png'), entry('/A', 'b.png'), entry('/A', 'c.png')] };
    const { model, settle, shownUrl, dropped, gates } = setup(lists);
    await model.openFolder('/A');
    await settle();
    expect(shownUrl()).toBe('/A/a.png?/A/a.png#1&0');
    const [, b, c] = get(model.stores.images);

    // Another program overwrote a.png (the current one) and c.png (a row); b.png is as it was.
    lists['/A'] = [{ ...entry('/A', 'a.png', '/A/a.png#2'), file_size: 99 }, b!, { ...entry('/A', 'c.png', '/A/c.png#2'), file_size: 7 }];
    await model.recheck([b!, c!]);
    await settle();
    expect(shownUrl()).toBe('/A/a.png?/A/a.png#2&0');
    expect(get(model.stores.images).map((e) => [e.content_signature, e.file_size])).toEqual([
      ['/A/a.png#2', 99],
      ['/A/b.png#1', 10],
      ['/A/c.png#2', 7],
    ]);
    expect(get(model.stores.images)[1]).toBe(b);
    expect(dropped.sort()).toEqual(['/A/a.png#1', '/A/c.png#1']);

    // Nothing changed: no picture is loaded again.
    const asked = gates.length;
    await model.recheck([]);
    await flush();
    expect(gates).toHaveLength(asked);

    // a.png is gone: it is asked for anew, past the web view's copy, and the failure shows.
    lists['/A'] = [b!];
    await model.recheck([]);
    await flush();
    expect(gates.at(-1)?.url).toBe('/A/a.png?/A/a.png#2&1000');
    await settle(false);
    expect(get(model.image)).toBeNull();
    expect(get(model.failed)).toBe('a.png');
  });

  it('marks the stage as waiting while another file than the one drawn loads', async () => {
    const { model, settle, gates } = setup({ '/A': [entry('/A', 'a.png'), entry('/A', 'b.png')] });
    const waiting = () => get(model.stageWaiting);
    await model.openFolder('/A');
    expect(waiting()).toBe(true); // nothing drawn yet
    await settle();
    expect(waiting()).toBe(false);

    model.select(1);
    await flush();
    // a.png is still on the canvas while b.png loads: that is not b.png.
    expect(get(model.image)).not.toBeNull();
    expect(waiting()).toBe(true);
    await settle();
    expect(waiting()).toBe(false);

    // A failed load shows no picture, neither its own nor the last one, and says which file failed.
    model.select(0);
    await flush();
    expect(waiting()).toBe(true);
    await settle(false);
    expect(waiting()).toBe(false);
    expect(gates).toHaveLength(0);
    expect(get(model.image)).toBeNull();
    expect(get(model.failed)).toBe('a.png');
    // The next load clears the failure.
    model.select(1);
    await flush();
    expect(get(model.failed)).toBeNull();
    await settle();
    expect(get(model.failed)).toBeNull();
  });

  it('loads the next picture in the direction of travel ahead, and a step takes it', async () => {
    const list = { '/A': ['a.png', 'b.png', 'c.png'].map((name) => entry('/A', name)) };
    const { model, gates, settle, shownUrl } = setup(list);
    await model.openFolder('/A');
    await settle();
    expect(gates.map((gate) => gate.url)).toEqual(['/A/b.png?/A/b.png#1&0']);
    model.step(1, false);
    await flush();
    expect(gates).toHaveLength(1); // no second load of b.png
    await settle();
    expect(shownUrl()).toBe('/A/b.png?/A/b.png#1&0');
    expect(gates.map((gate) => gate.url)).toEqual(['/A/c.png?/A/c.png#1&0']);
    // Turning back: the picture ahead is now behind, and a.png loads anew.
    model.step(-1, false);
    await flush();
    expect(gates.map((gate) => gate.url)).toEqual(['/A/c.png?/A/c.png#1&0', '/A/a.png?/A/a.png#1&0']);
  });

  it('loads a file whose identity cannot be read anew instead of taking its picture read ahead', async () => {
    const list = { '/A': ['a.png', 'b.png'].map((name) => entry('/A', name)) };
    const { model, gates, settle } = setup(list);
    await model.openFolder('/A');
    await settle();
    expect(gates.map((gate) => gate.url)).toEqual(['/A/b.png?/A/b.png#1&0']);
    // b.png is deleted: its identity is refused, and its load fails.
    list['/A'] = [list['/A']![0]!];
    model.step(1, false);
    await flush();
    expect(gates).toHaveLength(2);
    await settle(false);
    expect(get(model.image)).toBeNull();
    expect(get(model.failed)).toBe('b.png');
  });

  it('is settled only once the picture it loads is in, at once when none loads', async () => {
    const { model, settle } = setup({ '/A': [entry('/A', 'a.png')] });
    await expect(model.settled()).resolves.toBeUndefined();
    await model.openFolder('/A');
    let settled = false;
    void model.settled().then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    await settle();
    expect(settled).toBe(true);
  });

  it('swaps the reduced copy for the full picture once, keeping the view', async () => {
    const { model, gates, settle, shownUrl } = setup({ '/A': [entry('/A', 'a.png')] });
    await model.openFolder('/A');
    await settle();
    expect(isReduced(get(model.image))).toBe(true);
    expect(get(model.image)?.naturalWidth).toBe(40);
    model.view.set({ zoom: 3, panX: 5, panY: 0 });
    void model.loadFull();
    void model.loadFull();
    expect(gates).toHaveLength(1);
    await settle();
    expect(shownUrl()).toBe('/A/a.png?/A/a.png#1&0#full');
    expect(isReduced(get(model.image))).toBe(false);
    expect(get(model.view)).toEqual({ zoom: 3, panX: 5, panY: 0 });
    void model.loadFull(); // nothing more to load
    expect(gates).toHaveLength(0);
  });

  it.each([
    ['the reload is drawn', true],
    ['the reload fails', false],
  ])('after a save the turned drawing stays until %s', async (_name, reloads) => {
    const list = { '/A': [entry('/A', 'a.png')] };
    const { model, settle, gates, shownUrl } = setup(list);
    await model.openFolder('/A');
    await settle();
    const before = shownUrl();
    model.rotate();
    // The file on disk changes with the save: the rescan lists its new signature.
    const saving = model.saveTransform();
    list['/A'] = [entry('/A', 'a.png', 'turned')];
    await flush();
    expect(gates).toHaveLength(1);
    expect(gates[0]!.url).toContain('turned');
    // While the saved file loads, the old picture is drawn turned, as the file now is.
    expect(get(model.transform).rotationDeg).toBe(90);
    expect(shownUrl()).toBe(before);
    expect(get(model.stageWaiting)).toBe(false);
    await settle(reloads);
    await saving;
    expect(get(model.transform)).toEqual(IDENTITY_TRANSFORM);
    expect(shownUrl()).toEqual(reloads ? expect.stringContaining('turned') : null);
    expect(get(model.failed)).toBe(reloads ? null : 'a.png');
  });

  // The field and the list's filter, both typed ("9001") and applied ("9001" with the field
  // run ahead to "9001x"), are empty once any way of opening or closing is done.
  it.each([
    ['a folder', (model: BrowseModel) => model.openFolder('/B')],
    ['a file', (model: BrowseModel) => model.openPath('/B/b.png')],
    ['the same folder again', (model: BrowseModel) => model.openFolder('/A')],
    ['nothing, closing', async (model: BrowseModel) => model.closeFolder()],
  ])('opening %s empties the filter field and the filter', async (_name, open) => {
    const { model } = setup({ '/A': [entry('/A', '9001.png'), entry('/A', 'a.png')], '/B': [entry('/B', 'b.png')] });
    await model.openFolder('/A');
    model.stores.filterText.set('9001');
    model.typeFilter('9001x');
    expect(get(model.filterField)).toBe('9001x');
    await open(model);
    expect(get(model.filterField)).toBe('');
    expect(get(model.stores.filterText)).toBe('');
  });
});
