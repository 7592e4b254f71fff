import { derived, writable, type Readable, type Writable } from 'svelte/store';
import { filterImages } from '../../rules/browse';

export interface ImageEntry {
  path: string;
  filename: string;
  file_size: number;
  modified: string;
  modified_unix_nanos: string;
  content_signature: string;
  is_symlink: boolean;
  symlink_target_path: string | null;
}

export type SortMode = 'natural' | 'name' | 'modified' | 'size';

export interface BrowseStores {
  currentFolder: Writable<string>;
  images: Writable<ImageEntry[]>;
  sortMode: Writable<SortMode>;
  filterText: Writable<string>;
  filteredImages: Readable<readonly ImageEntry[]>;
  currentIndex: Writable<number>;
  currentImage: Readable<ImageEntry | null>;
  totalCount: Readable<number>;
}

export function createBrowseStores(): BrowseStores {
  const images = writable<ImageEntry[]>([]);
  const filterText = writable('');
  const currentIndex = writable(0);
  const filteredImages = derived([images, filterText], ([list, text]) => filterImages(list, text));
  return {
    currentFolder: writable(''),
    images,
    sortMode: writable<SortMode>('natural'),
    filterText,
    filteredImages,
    currentIndex,
    currentImage: derived([filteredImages, currentIndex], ([list, index]) => list[index] ?? null),
    totalCount: derived(filteredImages, (list) => list.length),
  };
}

// The page's Browse stores: they outlive the view, as the full-screen viewer reports into them.
export const browseStores = createBrowseStores();
