import type { Locale, TextKey } from '../i18n';
import { fileTimeText, formatDimensions, formatFileSize } from '../rules/format';
import { identityKey, type ImageRecord } from '../rules/view_model';
import type { ImageMetadata, MetadataCache } from '../services/metadata_cache';

export interface FileInfoRow {
  label: TextKey;
  value: string;
}

// The rows under the path, in the order the popup shows them.
export function fileInfoRows(record: ImageMetadata, locale: Locale): FileInfoRow[] {
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const time = (value: unknown) => fileTimeText(text(value), locale);
  return [
    { label: 'info.fileSize', value: formatFileSize(Number(record.file_size) || 0) },
    { label: 'info.dimensions', value: formatDimensions(record.width, record.height) },
    { label: 'info.fileType', value: text(record.format) },
    { label: 'info.colorSpace', value: text(record.color_space) },
    { label: 'info.modified', value: time(record.modified) },
    { label: 'info.created', value: time(record.created) },
  ];
}

// Shows the cached record at once, then the fresh one if the entry is still the one shown
// (a key that moved on means the answer describes another file). Errors show nothing.
export async function requestFileInfo(
  entry: ImageRecord | null,
  cache: Pick<MetadataCache, 'lookup' | 'fetch'>,
  currentKey: () => string,
  show: (record: ImageMetadata | null) => void,
): Promise<void> {
  if (!entry) {
    show(null);
    return;
  }
  const key = identityKey(entry);
  show(cache.lookup(entry.path, key));
  try {
    const record = await cache.fetch(entry.path, key);
    if (currentKey() === key) show(record);
  } catch {
    // The popup stays empty; the next hover asks again.
  }
}
