import type { Writable } from 'svelte/store';
import type { Json } from '../platform';
import { identityKey } from '../rules/view_model';
import type { ImageEntry } from './browse/stores';

// The listed entry as the file now is, when its content signature changed since the scan: its
// metadata is forgotten and the entry replaced in `images`. `taking` runs first, so a workspace
// can mark the fresh entry as shown before the list change reaches it and starts a second load.
export function refreshIdentity(
  entry: ImageEntry,
  identity: Record<string, Json> | null | undefined,
  images: Writable<ImageEntry[]>,
  metadata: { invalidate(path: string): void },
  taking: (fresh: ImageEntry, staleKey: string) => void,
): ImageEntry {
  if (!identity || identity.content_signature === entry.content_signature) return entry;
  const staleKey = identityKey(entry);
  const fresh: ImageEntry = {
    ...entry,
    file_size: Number(identity.file_size ?? entry.file_size),
    modified: String(identity.modified ?? entry.modified),
    modified_unix_nanos: String(identity.modified_unix_nanos ?? entry.modified_unix_nanos),
    content_signature: String(identity.content_signature ?? ''),
    is_symlink: Boolean(identity.is_symlink),
    symlink_target_path: typeof identity.symlink_target_path === 'string' ? identity.symlink_target_path : null,
  };
  metadata.invalidate(entry.path);
  taking(fresh, staleKey);
  images.update((list) => list.map((e) => (e.path === entry.path && identityKey(e) === staleKey ? fresh : e)));
  return fresh;
}
