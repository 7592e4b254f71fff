import { get, writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { identityKey } from '../rules/view_model';
import type { ImageEntry } from './browse/stores';
import { refreshIdentity } from './identity';

const entry = (path: string, content_signature: string): ImageEntry => ({
  path, filename: path.slice(1), file_size: 1, modified: 'm0', modified_unix_nanos: '0',
  content_signature, is_symlink: false, symlink_target_path: null,
});

describe('identity refresh', () => {
  function setUp() {
    const stale = entry('/a.png', 's1');
    const images = writable([stale, entry('/b.png', 's2')]);
    const invalidated: string[] = [];
    const taken: string[] = [];
    const refresh = (identity: Parameters<typeof refreshIdentity>[1]) =>
      refreshIdentity(stale, identity, images, { invalidate: (p) => invalidated.push(p) }, (fresh, staleKey) => {
        // The fresh entry is taken while the list still holds the stale one.
        expect(identityKey(get(images)[0]!)).toBe(staleKey);
        taken.push(identityKey(fresh));
      });
    return { stale, images, invalidated, taken, refresh };
  }

  it('keeps the listed entry when the identity is unread or unchanged', () => {
    for (const identity of [null, { content_signature: 's1', file_size: 9 }]) {
      const { stale, images, invalidated, taken, refresh } = setUp();
      const before = get(images);
      expect(refresh(identity)).toBe(stale);
      expect(get(images)).toBe(before);
      expect([invalidated, taken]).toEqual([[], []]);
    }
  });

  it('replaces only the changed entry with what the file now is', () => {
    const { images, invalidated, taken, refresh } = setUp();
    const fresh = refresh({ content_signature: 's9', file_size: 7, modified: 'm1', modified_unix_nanos: '5', is_symlink: true, symlink_target_path: 42 });
    expect(fresh).toMatchObject({ path: '/a.png', content_signature: 's9', file_size: 7, modified: 'm1', modified_unix_nanos: '5', is_symlink: true, symlink_target_path: null });
    expect(get(images).map((e) => e.content_signature)).toEqual(['s9', 's2']);
    expect(invalidated).toEqual(['/a.png']);
    expect(taken).toEqual([identityKey(fresh)]);
  });
});
