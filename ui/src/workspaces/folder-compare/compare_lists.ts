// The two folder lists of Folder Compare: loading with per-side tokens, remembered positions,
// recent folders, pair and directory steps, the scan scope and the opening operations. The
// core commands, the folder dialog and the save come in from outside.
import { get, writable, type Writable } from 'svelte/store';
import type { PlatformKind } from '../../platform/types';
import type { ImageEntry } from '../browse/stores';
import { findPathIn, normalisedPath, parentOf, siblingParentOf } from '../../rules/paths';
import { compareFolderNames, historyPopupGeometry } from '../../rules/browse';
import { canStepPair, clampIndex, directoryTargets, stepPair, type PageMode, type Siblings } from '../../rules/compare_steps';

export type Side = 'A' | 'B';
export type Scope = 'current' | 'recursive';
export const SCAN_LIMIT = 5000;

// The entries of both lists are the listing's own records.
export type CompareEntry = ImageEntry;

export interface CompareStores {
  folderA: Writable<string>;
  folderB: Writable<string>;
  imagesA: Writable<CompareEntry[]>;
  imagesB: Writable<CompareEntry[]>;
  indexA: Writable<number>;
  indexB: Writable<number>;
  pageMode: Writable<PageMode>;
  sortMode: Writable<string>;
}

export function createCompareStores(pageMode: Writable<PageMode>): CompareStores {
  return {
    folderA: writable(''),
    folderB: writable(''),
    imagesA: writable([]),
    imagesB: writable([]),
    indexA: writable(0),
    indexB: writable(0),
    pageMode,
    sortMode: writable('natural'),
  };
}

export interface ListCommands {
  scanCompareFolder(folder: string, sortMode: string, recursive: boolean, limit: number): Promise<unknown>;
  scanTreeChildren(folder: string): Promise<unknown>;
  getHistory(): Promise<unknown>;
  addHistory(category: string, folder: string): Promise<unknown>;
  clearHistory(category: string): Promise<unknown>;
  getFolderPosition(category: string, folder: string): Promise<unknown>;
  setFolderPosition(category: string, folder: string, filename: string): Promise<unknown>;
}

export interface ListDeps {
  commands: ListCommands;
  kind: PlatformKind;
  onsave(): void;
  limitToast(count: number, total: number): void;
  chooseFolder(start?: string): Promise<string | null>;
}

export interface HistoryPopup {
  side: Side | null;
  items: Array<{ folder: string }>;
  style: string;
  zone: { left: number; right: number; top: number; bottom: number };
}

const CATEGORY: Record<Side, string> = { A: 'compare_a', B: 'compare_b' };
const HISTORY_KEY: Record<Side, string> = { A: 'compare_a_history', B: 'compare_b_history' };
const ignore = () => undefined;

export class CompareLists {
  readonly scope = writable<Scope>('current');
  readonly scanning = writable(0);
  readonly recursiveScanning = writable(0);
  readonly siblings = { A: writable<Siblings | null>(null), B: writable<Siblings | null>(null) };
  readonly movingDirectory = writable(false);
  readonly history = writable<HistoryPopup>({ side: null, items: [], style: '', zone: { left: 0, right: 0, top: 0, bottom: 0 } });

  private readonly tokens: Record<Side, number> = { A: 0, B: 0 };
  private siblingToken = 0;
  // The folder each side's list was scanned from; a list still loading belongs to none.
  private readonly listFolder: Record<Side, string | null> = { A: null, B: null };
  private readonly lastRemembered: Record<Side, string> = { A: '', B: '' };
  private readonly unsubscribe: Array<() => void> = [];

  constructor(
    readonly stores: CompareStores,
    private readonly deps: ListDeps,
  ) {
    let folders = '';
    const onFolders = () => {
      const next = `${get(stores.folderA)}\u0000${get(stores.folderB)}`;
      if (next === folders) return;
      folders = next;
      void this.recomputeSiblings();
    };
    this.unsubscribe.push(stores.folderA.subscribe(onFolders), stores.folderB.subscribe(onFolders));
    for (const side of ['A', 'B'] as const) {
      const remember = () => this.rememberPosition(side);
      this.unsubscribe.push(this.images(side).subscribe(remember), this.index(side).subscribe(remember));
    }
  }

  destroy(): void {
    for (const off of this.unsubscribe.splice(0)) off();
  }

  folder(side: Side): Writable<string> {
    return side === 'A' ? this.stores.folderA : this.stores.folderB;
  }
  images(side: Side): Writable<CompareEntry[]> {
    return side === 'A' ? this.stores.imagesA : this.stores.imagesB;
  }
  index(side: Side): Writable<number> {
    return side === 'A' ? this.stores.indexA : this.stores.indexB;
  }
  current(side: Side): CompareEntry | null {
    return get(this.images(side))[get(this.index(side))] ?? null;
  }
  isScanning(): boolean {
    return get(this.scanning) > 0;
  }

  private setIndex(side: Side, value: number): void {
    if (get(this.index(side)) !== value) this.index(side).set(value);
  }

  // ---- loading ----

  async load(side: Side, folder: string, index: number | null = null, follow = true): Promise<CompareEntry[]> {
    const token = (this.tokens[side] += 1);
    const moved = () => this.tokens[side] !== token;
    const recursive = get(this.scope) === 'recursive';
    this.scanning.update((n) => n + 1);
    if (recursive) this.recursiveScanning.update((n) => n + 1);
    let newIndex: number;
    let list: CompareEntry[];
    try {
      this.folder(side).set(folder);
      const scan = (await this.deps.commands.scanCompareFolder(folder, get(this.stores.sortMode), recursive, SCAN_LIMIT)) as {
        images?: CompareEntry[];
        truncated?: boolean;
        total_seen?: number;
        limit?: number;
      } | null;
      if (recursive && scan?.truncated) this.deps.limitToast(Number(scan.limit), Number(scan.total_seen));
      if (moved()) return [];
      list = Array.isArray(scan?.images) ? scan.images : [];
      this.listFolder[side] = null;
      this.images(side).set(list);
      if (recursive) {
        newIndex = clampIndex(index ?? 0, list.length);
      } else {
        let found: number | null = null;
        let failed = false;
        try {
          const name = await this.deps.commands.getFolderPosition(CATEGORY[side], folder);
          if (moved()) return [];
          const at = typeof name === 'string' ? list.findIndex((entry) => entry.filename === name) : -1;
          found = at >= 0 ? at : null;
        } catch {
          if (moved()) return [];
          failed = true;
        }
        newIndex = index !== null ? clampIndex(index, list.length) : failed ? 0 : (found ?? 0);
      }
      await this.deps.commands.addHistory(CATEGORY[side], folder).catch(ignore);
      if (moved()) return [];
      this.listFolder[side] = folder;
      this.setIndex(side, newIndex);
      this.rememberPosition(side);
    } finally {
      this.scanning.update((n) => Math.max(0, n - 1));
      if (recursive) this.recursiveScanning.update((n) => Math.max(0, n - 1));
    }
    if (follow && get(this.stores.pageMode) === 'sync') {
      const other: Side = side === 'A' ? 'B' : 'A';
      const otherLength = get(this.images(other)).length;
      if (otherLength > 0) this.setIndex(other, clampIndex(newIndex, otherLength));
    }
    this.deps.onsave();
    return list;
  }

  private rememberPosition(side: Side): void {
    const folder = get(this.folder(side));
    const entry = this.current(side);
    if (get(this.scope) !== 'current' || !entry || !folder || this.listFolder[side] !== folder) return;
    const key = `${folder}\u0000${entry.filename}`;
    if (key === this.lastRemembered[side]) return;
    this.lastRemembered[side] = key;
    void this.deps.commands.setFolderPosition(CATEGORY[side], folder, entry.filename).catch(ignore);
  }

  // ---- pairs ----

  positions() {
    return {
      indexA: get(this.stores.indexA),
      indexB: get(this.stores.indexB),
      lengthA: get(this.stores.imagesA).length,
      lengthB: get(this.stores.imagesB).length,
    };
  }

  canStep(d: -1 | 1): boolean {
    return canStepPair(this.positions(), get(this.stores.pageMode), d);
  }

  step(d: -1 | 1): void {
    const next = stepPair(this.positions(), get(this.stores.pageMode), d);
    this.setIndex('A', next.indexA);
    this.setIndex('B', next.indexB);
  }

  // ---- sibling folders and directory pairs ----

  private async recomputeSiblings(): Promise<void> {
    const token = (this.siblingToken += 1);
    this.siblings.A.set(null);
    this.siblings.B.set(null);
    await Promise.all(
      (['A', 'B'] as const).map(async (side) => {
        const folder = get(this.folder(side));
        const info = folder ? await this.siblingsOf(folder) : null;
        if (token === this.siblingToken) this.siblings[side].set(info);
      }),
    );
  }

  private async siblingsOf(folder: string): Promise<Siblings | null> {
    const { kind } = this.deps;
    const parent = siblingParentOf(folder, kind);
    if (parent === null) return null;
    try {
      const entries = (await this.deps.commands.scanTreeChildren(parent)) as Array<{ name: string; path: string; entry_type: string }>;
      const folders = (Array.isArray(entries) ? entries : [])
        .filter((entry) => entry.entry_type === 'folder')
        .sort((a, b) => compareFolderNames(a.name, b.name))
        .map((entry) => entry.path);
      const wanted = normalisedPath(folder, kind);
      const currentIndex = folders.findIndex((path) => normalisedPath(path, kind) === wanted);
      return currentIndex < 0 ? null : { parent, folders, currentIndex };
    } catch {
      return null;
    }
  }

  canMoveDirectory(d: -1 | 1): boolean {
    if (get(this.movingDirectory) || this.isScanning()) return false;
    return directoryTargets(get(this.siblings.A), get(this.siblings.B), d) !== null;
  }

  async moveDirectory(d: -1 | 1): Promise<void> {
    if (get(this.movingDirectory)) return;
    const targets = directoryTargets(get(this.siblings.A), get(this.siblings.B), d);
    if (!targets) return;
    this.movingDirectory.set(true);
    try {
      await Promise.all([this.load('A', targets[0], 0, false), this.load('B', targets[1], 0, false)]);
      this.setIndex('A', 0);
      this.setIndex('B', 0);
      this.deps.onsave();
    } finally {
      this.movingDirectory.set(false);
    }
  }

  // ---- scope ----

  async toggleScope(): Promise<void> {
    if (this.isScanning()) return;
    this.scope.update((s) => (s === 'current' ? 'recursive' : 'current'));
    const sides = (['A', 'B'] as const).filter((side) => get(this.folder(side)));
    if (sides.length === 0) return;
    await Promise.all(sides.map((side) => this.load(side, get(this.folder(side)), 0, false).catch(ignore)));
    if (get(this.stores.pageMode) === 'sync') {
      this.setIndex('A', 0);
      this.setIndex('B', 0);
    }
    this.deps.onsave();
  }

  // ---- folder dialog and recent folders ----

  async chooseFolderFor(side: Side): Promise<void> {
    let start = get(this.folder(side)) || undefined;
    if (!start) start = (await this.historyOf(side).catch(() => []))[0]?.folder;
    const folder = await this.deps.chooseFolder(start);
    if (folder) await this.load(side, folder).catch(ignore);
  }

  private async historyOf(side: Side): Promise<Array<{ folder: string }>> {
    const answer = (await this.deps.commands.getHistory()) as Record<string, unknown> | null;
    const list = answer?.[HISTORY_KEY[side]];
    return Array.isArray(list) ? (list as Array<{ folder: string }>) : [];
  }

  async toggleHistory(side: Side, button: DOMRectReadOnly, win: { width: number; height: number }): Promise<void> {
    const geometry = historyPopupGeometry(button, win);
    const open = get(this.history).side !== side;
    this.history.set({
      side: open ? side : null,
      items: [],
      style: `left:${geometry.left}px;top:${geometry.top}px;width:${geometry.width}px;max-height:${geometry.maxHeight}px`,
      zone: geometry.zone,
    });
    if (!open) return;
    const items = await this.historyOf(side).catch(() => []);
    this.history.update((h) => (h.side === side ? { ...h, items } : h));
  }

  closeHistory(): void {
    this.history.update((h) => (h.side ? { ...h, side: null } : h));
  }

  async selectHistory(side: Side, folder: string): Promise<void> {
    this.closeHistory();
    await this.load(side, folder).catch(ignore);
  }

  async clearHistory(side: Side): Promise<void> {
    try {
      await this.deps.commands.clearHistory(CATEGORY[side]);
    } catch {
      return;
    }
    this.history.update((h) => ({ ...h, side: null, items: [] }));
  }

  // ---- opening on request ----

  async openFolderInSide(folder: string, side: Side): Promise<CompareEntry[]> {
    if (!folder) return [];
    return this.load(side, folder);
  }

  async openPathInSide(path: string, side: Side): Promise<void> {
    const parent = path ? parentOf(path, this.deps.kind) : null;
    if (parent === null) return;
    const list = await this.load(side, parent, null, false);
    const at = findPathIn(list, path, this.deps.kind);
    if (at < 0) return;
    this.setIndex(side, at);
    this.deps.onsave();
  }

  async openTemporaryPair(pathA: string, pathB: string, setMode: () => void): Promise<void> {
    const { kind } = this.deps;
    const parentA = parentOf(pathA, kind);
    const parentB = parentOf(pathB, kind);
    if (parentA === null || parentB === null) return;
    for (const [side, path, parent] of [['A', pathA, parentA], ['B', pathB, parentB]] as const) {
      const list = await this.load(side, parent, null, false);
      const at = findPathIn(list, path, kind);
      if (at >= 0) this.setIndex(side, at);
    }
    setMode();
    this.stores.pageMode.set('sync');
    this.deps.onsave();
  }

  async openDirectories(
    folderA: string,
    folderB: string,
    reset: () => void,
    setMode: () => void,
  ): Promise<{ imagesA: CompareEntry[]; imagesB: CompareEntry[] }> {
    if (!folderA || !folderB) return { imagesA: [], imagesB: [] };
    reset();
    this.stores.pageMode.set('sync');
    setMode();
    const [imagesA, imagesB] = await Promise.all([this.load('A', folderA, 0, false), this.load('B', folderB, 0, false)]);
    this.setIndex('A', 0);
    this.setIndex('B', 0);
    setMode();
    this.deps.onsave();
    // Pairs need both sides: with either folder empty both lists are answered empty.
    return imagesA.length > 0 && imagesB.length > 0 ? { imagesA, imagesB } : { imagesA: [], imagesB: [] };
  }

  // Workspace reset: loads in flight lose their say, both sides start empty in the current scope.
  reset(): void {
    this.tokens.A += 1;
    this.tokens.B += 1;
    this.scope.set('current');
    this.listFolder.A = null;
    this.listFolder.B = null;
    for (const side of ['A', 'B'] as const) {
      this.folder(side).set('');
      this.images(side).set([]);
      this.index(side).set(0);
    }
  }

  clearSide(side: Side): void {
    this.listFolder[side] = null;
    this.folder(side).set('');
    this.images(side).set([]);
    this.index(side).set(0);
    this.deps.onsave();
  }
}
