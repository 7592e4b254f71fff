import { writable } from 'svelte/store';
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { CompareLists, createCompareStores, type CompareEntry, type ListCommands } from './compare_lists';
import type { PageMode } from '../../rules/compare_steps';

const entry = (folder: string, filename: string): CompareEntry => ({
  path: `${folder}/${filename}`, filename, file_size: 1, modified: '', modified_unix_nanos: '1',
  content_signature: `${folder}/${filename}`, is_symlink: false, symlink_target_path: null,
});

// A core of folders in memory: folder -> file names; remembered positions per category.
function setup(files: Record<string, string[]>, remembered: Record<string, string> = {}) {
  const calls: string[] = [];
  const commands: ListCommands = {
    scanCompareFolder: async (folder) => {
      calls.push(`scan ${folder}`);
      if (folder === '/broken') throw new Error('Failed to read folder');
      return { images: (files[folder] ?? []).map((name) => entry(folder, name)), truncated: false, total_seen: 0, limit: 5000 };
    },
    scanTreeChildren: async () => [],
    getHistory: async () => ({}),
    addHistory: async () => null,
    clearHistory: async () => null,
    getFolderPosition: async (category, folder) => remembered[`${category} ${folder}`] ?? null,
    setFolderPosition: async (category, folder, filename) => {
      calls.push(`remember ${category} ${folder} ${filename}`);
      remembered[`${category} ${folder}`] = filename;
      return null;
    },
  };
  let saves = 0;
  const stores = createCompareStores(writable<PageMode>('sync'));
  const lists = new CompareLists(stores, {
    commands, kind: 'linux', onsave: () => (saves += 1), limitToast: () => undefined, chooseFolder: async () => null,
  });
  return { lists, stores, calls, saves: () => saves };
}

describe('compare lists', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `${i}.png`);

  it('a folder opened on A in sync moves B to its restored place; one opened from a path does not', async () => {
    const { lists, stores } = setup({ '/a': ten, '/b': ten.slice(0, 4) }, { 'compare_a /a': '6.png' });
    await lists.openFolderInSide('/b', 'B');
    await lists.openFolderInSide('/a', 'A');
    expect([get(stores.indexA), get(stores.indexB)]).toEqual([6, 3]);

    await lists.openFolderInSide('/b', 'B');
    await lists.openPathInSide('/a/2.png', 'A');
    expect([get(stores.indexA), get(stores.indexB)]).toEqual([2, 3]);
  });

  it('a failing scan keeps the list and index, restores the counters and reaches the caller', async () => {
    const { lists, stores, saves } = setup({ '/a': ten });
    await lists.openFolderInSide('/a', 'A');
    lists.step(1);
    const before = saves();
    await expect(lists.openFolderInSide('/broken', 'A')).rejects.toThrow('Failed to read folder');
    expect([get(stores.imagesA).length, get(stores.indexA), get(lists.scanning)]).toEqual([10, 1, 0]);
    expect(saves()).toBe(before);
  });

  it('remembers the current file only in the current scope, never a stale index into a new list', async () => {
    const { lists, calls } = setup({ '/a': ten, '/c': ['x.png', 'y.png'] }, { 'compare_a /c': 'y.png' });
    await lists.openFolderInSide('/a', 'A');
    lists.step(1);
    await lists.openFolderInSide('/c', 'A');
    expect(calls.filter((c) => c.startsWith('remember'))).toEqual([
      'remember compare_a /a 0.png',
      'remember compare_a /a 1.png',
      'remember compare_a /c y.png',
    ]);
    await lists.toggleScope();
    lists.step(-1);
    expect(calls.filter((c) => c.startsWith('remember'))).toHaveLength(3);
  });

  it.each([
    ['both folders hold images', '/a', '/b', [10, 4], ['scan /a', 'scan /b']],
    ['folder B holds none', '/a', '/empty', [0, 0], ['scan /a', 'scan /empty']],
    ['folder A holds none', '/empty', '/b', [0, 0], ['scan /empty', 'scan /b']],
    ['no folder B is named', '/a', '', [0, 0], []],
  ])('directories for automation when %s', async (_case, a, b, counts, scans) => {
    const { lists, calls } = setup({ '/a': ten, '/b': ten.slice(0, 4), '/empty': [] });
    const answer = await lists.openDirectories(a, b, () => undefined, () => undefined);
    expect([answer.imagesA.length, answer.imagesB.length]).toEqual(counts);
    expect(calls.filter((c) => c.startsWith('scan'))).toEqual(scans);
  });
});
