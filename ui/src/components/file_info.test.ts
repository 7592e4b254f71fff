import { describe, expect, it } from 'vitest';
import { MetadataCache, type ImageMetadata } from '../services/metadata_cache';
import { fileInfoRows, requestFileInfo } from './file_info';

const record = (path: string, width = 4): ImageMetadata => ({
  path, width, height: 3, format: 'PNG', file_size: 2048, color_space: 'RGBA8',
  modified: '2026-01-02 03:04', created: '2026-01-01 00:00',
});

function deferred() {
  const calls: Array<{ path: string; resolve: (v: ImageMetadata) => void; reject: (e: unknown) => void }> = [];
  const cache = new MetadataCache(
    (path) => new Promise((resolve, reject) => calls.push({ path, resolve: resolve as never, reject })),
  );
  return { calls, cache };
}

describe('file information popup', () => {
  it('lists size, dimensions, type, colour space and both times as given', () => {
    expect(fileInfoRows(record('/p/a.png'), 'en').map((r) => [r.label, r.value])).toEqual([
      ['info.fileSize', '2.0 KB'],
      ['info.dimensions', '4 \u00d7 3'],
      ['info.fileType', 'PNG'],
      ['info.colorSpace', 'RGBA8'],
      ['info.modified', '2026-01-02 03:04'],
      ['info.created', '2026-01-01 00:00'],
    ]);
  });

  it('shows the times of today in the interface language', () => {
    const today = { ...record('/p/a.png'), modified: '今天 03:04', created: '今天 01:02' };
    const times = (language: 'en' | 'zh-Hans') => fileInfoRows(today, language).slice(4).map((r) => r.value);
    expect(times('en')).toEqual(['Today 03:04', 'Today 01:02']);
    expect(times('zh-Hans')).toEqual(['今天 03:04', '今天 01:02']);
  });

  it('shows the cached record at once, the fresh one only while the entry is still current', async () => {
    const { calls, cache } = deferred();
    const entry = { path: '/p/a.png', content_signature: 'k1' };
    const shown: Array<ImageMetadata | null> = [];
    let current = 'k1';

    const first = requestFileInfo(entry, cache, () => current, (r) => shown.push(r));
    expect(shown).toEqual([null]);
    calls[0]!.resolve(record('/p/a.png'));
    await first;
    expect(shown.at(-1)).toMatchObject({ width: 4 });

    // Cached: shown before any answer, and no second request.
    shown.length = 0;
    await requestFileInfo(entry, cache, () => current, (r) => shown.push(r));
    expect(shown[0]).toMatchObject({ width: 4 });
    expect(calls).toHaveLength(1);

    // The side moved to another file while this one was asked for: its answer is dropped.
    shown.length = 0;
    const stale = requestFileInfo({ path: '/p/b.png', content_signature: 'k2' }, cache, () => current, (r) => shown.push(r));
    current = 'k3';
    calls[1]!.resolve(record('/p/b.png', 9));
    await stale;
    expect(shown).toEqual([null]);
  });

  it('shows nothing when the core cannot read the file, and nothing without an entry', async () => {
    const { calls, cache } = deferred();
    const shown: Array<ImageMetadata | null> = [];
    const failing = requestFileInfo({ path: '/p/x.heic', content_signature: 'k' }, cache, () => 'k', (r) => shown.push(r));
    calls[0]!.reject(new Error('Failed to read image'));
    await failing;
    await requestFileInfo(null, cache, () => '', (r) => shown.push(r));
    expect(shown).toEqual([null, null]);
  });
});
