import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import type { Json, PlatformKind } from '../../platform';
import { matchPreferredPath, parentFolderOfFile, stepIndex } from '../../rules/browse';
import { FIT_VIEW, IDENTITY_TRANSFORM, identityKey, isIdentityTransform, type CanvasView, type ViewTransform } from '../../rules/view_model';
import type { Commands } from '../../services/commands';
import type { MetadataCache } from '../../services/metadata_cache';
import { FullPictureSwap } from '../../services/image_loader';
import type { ThumbnailLoader } from '../../services/thumbnails';
import { refreshIdentity } from '../identity';
import type { BrowsePlayback } from './playback';
import type { BrowseStores, ImageEntry, SortMode } from './stores';

export type BrowseCommands = Pick<
  Commands,
  'scanFolder' | 'getFolderPosition' | 'addHistory' | 'setFolderPosition' | 'getFileIdentity' | 'saveImageTransform'
>;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface BrowseDeps {
  commands: BrowseCommands;
  kind: PlatformKind;
  imageUrl(path: string, key: string, reloadStamp: number): string;
  // A reduced copy sized for the stage unless `full`: see services/image_loader.
  loadImage(url: string, full?: boolean): Promise<HTMLImageElement>;
  confirm(text: string): boolean;
  now(): number;
  timers: Timers;
  frame(fn: () => void): void;
  metadata: MetadataCache;
  thumbnails: ThumbnailLoader;
  translate(key: string, values?: Record<string, string | number>): string;
  onsave(): void;
  playback: BrowsePlayback;
  // The sidebar's part of opening and closing.
  setSidebarCollapsed(collapsed: boolean): void;
  onFolderClosed(): void;
}

export interface Toast {
  text: string;
  seq: number;
}

const TOAST_MS = { navigation: 1400, pin: 1800, transform: 1800 } as const;
type ToastSlot = keyof typeof TOAST_MS;
const FILTER_DELAY_MS = 200;

// Browse's own state and flows, apart from the canvas: opening and closing, the latest-wins
// image load with its identity refresh, navigation, sort, filter and the transform save.
export class BrowseModel {
  readonly image: Writable<HTMLImageElement | null> = writable(null);
  readonly loading = writable(false);
  // The identity key of the picture on the canvas; it differs from the current entry's after a
  // failed load, and then nothing may act on the picture as if it were the current file.
  readonly shownKey = writable('');
  // The path of the picture on the canvas: a save's reload shows the same file turned, a step
  // to another entry shows a file that is not the current one.
  readonly shownPath = writable('');
  // True while the current entry's picture is not drawn yet and a load for it runs.
  readonly stageWaiting: Readable<boolean>;
  // The file name of the current entry when its picture could not be loaded.
  readonly failed = writable<string | null>(null);
  readonly transform: Writable<ViewTransform> = writable(IDENTITY_TRANSFORM);
  readonly view: Writable<CanvasView> = writable(FIT_VIEW);
  readonly saving = writable(false);
  readonly pinning = writable(false);
  // The filter field's text, which runs ahead of `filterText` by the typing delay.
  readonly filterField = writable('');
  readonly toasts: { [K in ToastSlot]: Writable<Toast | null> } = {
    navigation: writable(null),
    pin: writable(null),
    transform: writable(null),
  };

  private generation = 0;
  private readonly full = new FullPictureSwap(async (url) => ({ image: await this.deps.loadImage(url, true), rgbReadable: true }));
  // The picture one step ahead, loading while the current one is looked at.
  private ahead: { url: string; picture: Promise<HTMLImageElement> } | null = null;
  private direction: -1 | 1 = 1;
  private displayedKey = '';
  private reloadStamp = 0;
  private toastSeq = 0;
  private readonly toastTimers: Partial<Record<ToastSlot, unknown>> = {};
  private filterTimer: unknown = null;
  private lastRemembered = '';
  // While a save swaps the list, the save itself decides which entry loads next.
  private holdFollow = false;
  private readonly unsubscribers: Array<() => void> = [];

  constructor(
    readonly stores: BrowseStores,
    private readonly deps: BrowseDeps,
  ) {
    this.stageWaiting = derived(
      [this.loading, this.image, this.shownPath, stores.currentImage],
      ([loading, image, shownPath, entry]) => loading && entry !== null && (image === null || shownPath !== entry.path),
    );
    this.unsubscribers.push(stores.currentImage.subscribe((entry) => this.follow(entry)));
    this.unsubscribers.push(stores.currentFolder.subscribe(() => this.remember()));
  }

  destroy(): void {
    for (const off of this.unsubscribers.splice(0)) off();
    for (const slot of Object.keys(this.toastTimers) as ToastSlot[]) this.deps.timers.clearTimeout(this.toastTimers[slot]);
    if (this.filterTimer !== null) this.deps.timers.clearTimeout(this.filterTimer);
  }

  // ---- toasts ----

  toast(slot: ToastSlot, text: string): void {
    const old = this.toastTimers[slot];
    if (old !== undefined) this.deps.timers.clearTimeout(old);
    this.toastSeq += 1;
    this.toasts[slot].set({ text, seq: this.toastSeq });
    this.toastTimers[slot] = this.deps.timers.setTimeout(() => {
      delete this.toastTimers[slot];
      this.toasts[slot].set(null);
    }, TOAST_MS[slot]);
  }

  private clearToasts(): void {
    for (const slot of Object.keys(this.toasts) as ToastSlot[]) {
      const timer = this.toastTimers[slot];
      if (timer !== undefined) this.deps.timers.clearTimeout(timer);
      delete this.toastTimers[slot];
      this.toasts[slot].set(null);
    }
  }

  // ---- opening and closing ----

  async openFolder(folder: string, options: { preferredPath?: string; collapseSidebar?: boolean } = {}): Promise<void> {
    const { stores, deps } = this;
    deps.playback.stop();
    // The old list goes first: while it is listed, its current file would be remembered as the
    // new folder's, or a reset index would move the old folder's position.
    stores.images.set([]);
    stores.currentIndex.set(0);
    stores.currentFolder.set(folder);
    this.clearFilter();
    const list = (await deps.commands.scanFolder(folder, get(stores.sortMode)).catch(() => [])) as unknown as ImageEntry[];
    const entries = Array.isArray(list) ? list : [];
    let start = 0;
    if (options.preferredPath) {
      start = Math.max(0, matchPreferredPath(entries, options.preferredPath, deps.kind));
    } else {
      try {
        const name = await deps.commands.getFolderPosition('single', folder);
        if (typeof name === 'string' && name) start = Math.max(0, entries.findIndex((e) => e.filename === name));
      } catch {
        start = 0;
      }
    }
    // The folder is listed while the core writes it into the history, not after.
    const recorded = deps.commands.addHistory('single', folder).then(
      () => undefined,
      () => undefined,
    );
    // A later open may have started while this one waited; it owns the stores now.
    if (get(stores.currentFolder) !== folder) return recorded;
    stores.currentIndex.set(start);
    stores.images.set(entries);
    deps.setSidebarCollapsed(options.collapseSidebar === true);
    deps.onsave();
    await recorded;
  }

  async openPath(path: string): Promise<void> {
    if (!path) return;
    const folder = parentFolderOfFile(path, this.deps.kind);
    if (folder === null) return;
    await this.openFolder(folder, { preferredPath: path, collapseSidebar: true });
  }

  closeFolder(): void {
    const { stores } = this;
    this.deps.playback.stop();
    this.generation += 1;
    this.clearToasts();
    stores.currentFolder.set('');
    stores.images.set([]);
    stores.currentIndex.set(0);
    this.clearFilter();
    this.deps.onFolderClosed();
    this.resetStage();
    this.saving.set(false);
    this.deps.onsave();
  }

  private resetStage(): void {
    this.displayedKey = '';
    this.image.set(null);
    this.shownKey.set('');
    this.shownPath.set('');
    this.failed.set(null);
    this.loading.set(false);
    this.transform.set(IDENTITY_TRANSFORM);
    this.view.set(FIT_VIEW);
  }

  // ---- the current image ----

  private follow(entry: ImageEntry | null): void {
    this.remember();
    if (this.holdFollow) return;
    if (!entry) {
      this.generation += 1;
      this.resetStage();
      return;
    }
    const key = identityKey(entry);
    if (key === this.displayedKey) return;
    this.displayedKey = key;
    void this.load(entry);
  }

  private remember(): void {
    const folder = get(this.stores.currentFolder);
    const entry = get(this.stores.currentImage);
    if (!folder || !entry) return;
    const mark = `${folder}\u0000${entry.filename}`;
    if (mark === this.lastRemembered) return;
    this.lastRemembered = mark;
    void this.deps.commands.setFolderPosition('single', folder, entry.filename).catch(() => undefined);
  }

  // Answers its generation, so a caller can tell whether a later load took over.
  async load(entry: ImageEntry): Promise<number> {
    const g = ++this.generation;
    this.loading.set(true);
    this.failed.set(null);
    let current = entry;
    let identityRead = true;
    try {
      const identity = (await this.deps.commands.getFileIdentity(entry.path)) as Record<string, Json> | null;
      if (g === this.generation) {
        current = refreshIdentity(entry, identity, this.stores.images, this.deps.metadata, (fresh, staleKey) => {
          this.deps.thumbnails.drop(staleKey);
          this.displayedKey = identityKey(fresh);
        });
      }
    } catch {
      // An identity that cannot be read loads the entry as listed, from the file itself: a
      // picture read ahead may be of a file that is gone since.
      identityRead = false;
    }
    if (g !== this.generation) return g;
    const key = identityKey(current);
    try {
      const image = await this.picture(this.deps.imageUrl(current.path, key, this.reloadStamp), identityRead);
      if (g === this.generation) {
        this.image.set(image);
        this.shownKey.set(key);
        this.shownPath.set(current.path);
        this.transform.set(IDENTITY_TRANSFORM);
        this.deps.frame(() => {
          if (g === this.generation) this.view.set(FIT_VIEW);
        });
        this.loadAhead();
      }
    } catch {
      // Another file's picture must not stay under this one's name.
      if (g === this.generation) {
        this.image.set(null);
        this.shownKey.set('');
        this.shownPath.set('');
        this.failed.set(current.filename);
      }
    } finally {
      if (g === this.generation) this.loading.set(false);
    }
    return g;
  }

  // The files on screen as they are now, another program may have changed them meanwhile:
  // a changed one is shown again from the file (the stage, its row's thumbnail and size), and a
  // current one that is gone says so, as stepping onto it does.
  async recheck(rows: readonly ImageEntry[]): Promise<void> {
    const current = get(this.stores.currentImage);
    const entries = current ? [current, ...rows.filter((row) => row.path !== current.path)] : rows;
    await Promise.all(
      entries.map(async (entry) => {
        let identity: Record<string, Json> | null = null;
        try {
          identity = (await this.deps.commands.getFileIdentity(entry.path)) as Record<string, Json> | null;
        } catch {
          identity = null;
        }
        if (identity) {
          refreshIdentity(entry, identity, this.stores.images, this.deps.metadata, (_fresh, staleKey) =>
            this.deps.thumbnails.drop(staleKey),
          );
        } else if (entry === current && get(this.stores.currentImage) === current && get(this.shownKey) === identityKey(current)) {
          // Loaded past the web view's copy of the old picture, so the failure shows.
          this.reloadStamp = this.deps.now();
          void this.load(current);
        }
      }),
    );
  }

  // Resolves once no picture is loading, so what the first frame does not need can wait for it.
  settled(): Promise<void> {
    if (!get(this.loading)) return Promise.resolve();
    return new Promise((resolve) => {
      // Called at once with `true`, so `stop` exists by the time it is false.
      const stop = this.loading.subscribe((busy) => {
        if (busy) return;
        stop();
        resolve();
      });
    });
  }

  // The picture at `url`: the one loaded ahead when it is that one and `takeAhead`.
  private picture(url: string, takeAhead: boolean): Promise<HTMLImageElement> {
    const ahead = this.ahead;
    this.ahead = null;
    const picture = takeAhead && ahead?.url === url ? ahead.picture : this.deps.loadImage(url);
    picture.catch(() => undefined);
    return picture;
  }

  // A step then finds its picture decoded instead of starting to load it.
  private loadAhead(): void {
    const next = get(this.stores.filteredImages)[get(this.stores.currentIndex) + this.direction];
    if (!next) return;
    const url = this.deps.imageUrl(next.path, identityKey(next), this.reloadStamp);
    if (this.ahead?.url === url) return;
    const picture = this.deps.loadImage(url);
    picture.catch(() => undefined);
    this.ahead = { url, picture };
  }

  // The full picture in place of the reduced copy on the stage, once zoom, a turn or the loupe
  // asks for more detail than the copy holds; the view stays as it is.
  loadFull(): Promise<void> {
    const url = this.deps.imageUrl(get(this.shownPath), get(this.shownKey), this.reloadStamp);
    return this.full.swap(get(this.image), url, () => get(this.image), (loaded) => this.image.set(loaded.image));
  }

  // ---- navigation ----

  // Space: toggles a playback that can run, else steps on.
  space(): void {
    const count = get(this.stores.filteredImages).length;
    const { playback } = this.deps;
    if (get(playback.mode) !== 'manual' && count > 1) playback.toggle(count);
    else this.step(1, true);
  }

  select(index: number): void {
    const count = get(this.stores.filteredImages).length;
    if (Number.isInteger(index) && index >= 0 && index < count) this.stores.currentIndex.set(index);
  }

  step(direction: -1 | 1, withToast: boolean): void {
    const result = stepIndex(
      get(this.stores.currentIndex),
      get(this.stores.filteredImages).length,
      direction,
      get(this.deps.playback.mode),
    );
    if (!result) return;
    this.direction = direction;
    if ('index' in result) this.stores.currentIndex.set(result.index);
    else if (withToast) this.toast('navigation', this.deps.translate(result.toast));
  }

  // ---- sort and filter ----

  async sort(mode: SortMode): Promise<void> {
    this.deps.playback.stop();
    this.stores.sortMode.set(mode);
    const folder = get(this.stores.currentFolder);
    if (!folder) return;
    const list = (await this.deps.commands.scanFolder(folder, mode).catch(() => [])) as unknown as ImageEntry[];
    if (get(this.stores.currentFolder) !== folder) return;
    this.stores.images.set(Array.isArray(list) ? list : []);
    this.stores.currentIndex.set(0);
  }

  typeFilter(text: string): void {
    this.cancelFilter();
    this.filterField.set(text);
    this.filterTimer = this.deps.timers.setTimeout(() => {
      this.filterTimer = null;
      this.deps.playback.stop();
      this.stores.filterText.set(text);
      this.stores.currentIndex.set(0);
    }, FILTER_DELAY_MS);
  }

  private cancelFilter(): void {
    if (this.filterTimer !== null) this.deps.timers.clearTimeout(this.filterTimer);
    this.filterTimer = null;
  }

  // Every folder opens, and closes, unfiltered, with the field empty.
  private clearFilter(): void {
    this.cancelFilter();
    this.filterField.set('');
    this.stores.filterText.set('');
  }

  // ---- transform ----

  // True while the canvas shows the current entry's picture, finished loading.
  showsCurrent(): boolean {
    const entry = get(this.stores.currentImage);
    return (
      entry !== null && get(this.image) !== null && !get(this.loading) && get(this.shownKey) === identityKey(entry)
    );
  }

  rotate(): void {
    if (!this.showsCurrent()) return;
    this.transform.update((t) => ({ ...t, rotationDeg: (t.rotationDeg + 90) % 360 }));
    this.view.update((v) => ({ ...v, panX: 0, panY: 0 }));
  }

  flip(axis: 'horizontal' | 'vertical'): void {
    if (!this.showsCurrent()) return;
    this.transform.update((t) =>
      axis === 'horizontal' ? { ...t, flippedHorizontal: !t.flippedHorizontal } : { ...t, flippedVertical: !t.flippedVertical },
    );
  }

  async saveTransform(): Promise<void> {
    const entry = get(this.stores.currentImage);
    const t = get(this.transform);
    if (!entry || isIdentityTransform(t) || get(this.saving) || !this.showsCurrent()) return;
    if (entry.is_symlink && !entry.symlink_target_path) {
      this.toast('transform', this.deps.translate('transform.saveSymlinkTargetUnavailable'));
      return;
    }
    if (entry.is_symlink && !this.deps.confirm(this.deps.translate('transform.saveSymlinkConfirm', { path: entry.symlink_target_path ?? '' }))) {
      return;
    }
    this.saving.set(true);
    try {
      await this.deps.commands.saveImageTransform(entry.path, t.rotationDeg, t.flippedHorizontal, t.flippedVertical, entry.is_symlink);
    } catch (error) {
      this.toast('transform', this.deps.translate('transform.saveError', { message: String(error instanceof Error ? error.message : error) }));
      this.saving.set(false);
      return;
    }
    try {
      this.deps.metadata.invalidate(entry.path);
      this.deps.thumbnails.drop(identityKey(entry), true);
      this.reloadStamp = this.deps.now();
      // The turn stays drawn until the saved file is: the reload resets it as it shows the file.
      let target = entry;
      const folder = get(this.stores.currentFolder);
      if (folder) {
        this.holdFollow = true;
        const list = (await this.deps.commands.scanFolder(folder, get(this.stores.sortMode)).catch(() => [])) as unknown as ImageEntry[];
        this.stores.images.set(Array.isArray(list) ? list : []);
        const filtered = get(this.stores.filteredImages);
        const index = filtered.findIndex((e) => e.path === entry.path);
        if (index >= 0) {
          target = filtered[index]!;
          this.stores.currentIndex.set(index);
        }
        this.holdFollow = false;
      }
      this.displayedKey = identityKey(target);
      // A reload that failed shows its failure; the turn is dropped so it is not saved twice.
      if ((await this.load(target)) === this.generation) this.transform.set(IDENTITY_TRANSFORM);
      this.toast('transform', this.deps.translate('transform.saveSuccess'));
      this.deps.onsave();
    } finally {
      this.holdFollow = false;
      this.saving.set(false);
    }
  }
}
