import { get, writable, type Readable, type Writable } from 'svelte/store';
import { locale, type LanguageMode } from '../i18n';
import { ShellEvent, ShellOp, type Json, type Platform, type Unlisten } from '../platform';
import type { ClassifiedPaths, ClipboardAutoPinStatus, Commands } from '../services/commands';
import type { ChannelRecord } from '../rules/update';
import { StorageKey } from '../services/storage';
import type { Clock } from '../services/tooltip';
import { QueueDrain } from '../rules/drain';
import type { HeaderPress } from '../rules/drag_region';
import type { DropZone } from '../rules/drop';
import { planExternalBatch, distinctPaths, MULTI_LIMIT } from '../rules/external_open';
import {
  buildAcceptedTerms,
  chooseStartupTerms,
  legalLocaleOf,
  normaliseAcceptedTerms,
  parseStoredTerms,
  type AcceptedTerms,
} from '../rules/legal';
import {
  buildSaveRecord,
  defaultShortcut,
  fillSettings,
  normaliseLastTab,
  termsForSave,
  type SaveOverrides,
  type Tab,
  type ThemeMode,
} from '../rules/settings';
import * as settings from '../stores/settings';
import { type AutomationExecutor, type WorkspaceHandles, WorkspaceRegistry, waitForWorkspace } from './workspaces';

export type ShellCommands = Pick<
  Commands,
  | 'loadAppState'
  | 'saveAppState'
  | 'getClipboardAutoPinStatus'
  | 'takePendingAutomationRequests'
  | 'takePendingExternalOpenPaths'
  | 'classifyExternalPaths'
  | 'listImagesInFolders'
  | 'saveClipboardImageToTemp'
  | 'getUpdateChannelInfo'
>;

export interface ShellStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ShellDeps {
  commands: ShellCommands;
  platform: Pick<Platform, 'listen' | 'invoke' | 'currentLabel' | 'kind' | 'scaleFactor'>;
  storage: () => ShellStorage | null;
  clock: Clock;
  tick: () => Promise<void>;
  now: () => Date;
  // Silent update check of the update panel, once it exists.
  startUpdateCheck?: (channel: ChannelRecord) => void;
  // The answer of a load_app_state the page sent before the shell mounted, if any.
  startupState?: () => Promise<Record<string, Json>> | null;
  // The external-open batch the page's first load carried, still queued in the core, if any.
  startPaths?: () => string[] | null;
  // True when that load carried answers for the automation request waiting in the core.
  startRequest?: () => boolean;
}

export const SHELL_CONTEXT = Symbol('main-shell');

const TAB_HANDLES = { single: 'browse', compare: 'compare', multi: 'multi' } as const;
const SAVE_DEBOUNCE_MS = 120;
const TOAST_MS = 1800;
const NUDGE_MS = 1400;

// The main window's page logic: start-up, saves, consent, core events, queues and drops.
export class MainShellController {
  readonly activeTab: Writable<Tab> = writable('single');
  readonly booted = writable(false);
  // True once the files named at start are open and Browse shows their picture (or there were
  // none): what the first frame does not show waits for it, so it never stands in the way.
  readonly startupSettled = writable(false);
  readonly legalLoaded = writable(false);
  readonly legalAccepted = writable(false);
  readonly consentChecked = writable(false);
  readonly nudge = writable(false);
  readonly dropZone = writable<DropZone | null>(null);
  readonly scaleFactor = writable(1);
  readonly settingsOpen = writable(false);
  readonly shortcutDialogOpen = writable(false);
  readonly agentDialogOpen = writable(false);
  readonly settingsError = writable('');
  readonly statusToastKey = writable<string>('');

  readonly workspaces = new WorkspaceRegistry();
  automationExecutor: AutomationExecutor | null = null;

  private terms: AcceptedTerms | null = null;
  private channel: ChannelRecord | null = null;
  // A failed load must never be followed by a save: it would replace the user's settings
  // with defaults.
  private loadedOnce = false;
  private saveTimer: unknown = null;
  private toastTimer: unknown = null;
  private nudgeTimer: unknown = null;
  private lastHighlighted: DropZone | null = null;
  // Drops are classified at once but opened in the order they came: the core may classify a
  // later drop first, and the earlier one would then overtake it on the same side.
  private dropsOpened: Promise<void> = Promise.resolve();
  private readonly cleanups: Array<() => void> = [];
  private watching = false;
  private readonly automationDrain: QueueDrain<Json>;
  private readonly externalDrain: QueueDrain<string>;
  // The carried batch, opened at start without waiting for the queue's answer; that answer,
  // when it is the same batch, is not opened again.
  private carried: string[] | null = null;

  constructor(private readonly deps: ShellDeps) {
    this.automationDrain = new QueueDrain<Json>(
      // Requests stay queued in the core until an executor can acknowledge them.
      () => get(this.legalAccepted) && this.automationExecutor !== null,
      () => deps.commands.takePendingAutomationRequests(),
      async (requests) => {
        for (const request of requests) await this.automationExecutor?.(request);
      },
    );
    this.externalDrain = new QueueDrain<string>(
      () => get(this.legalAccepted),
      () => deps.commands.takePendingExternalOpenPaths(),
      async (paths) => {
        const carried = this.carried;
        this.carried = null;
        if (carried && carried.length === paths.length && carried.every((path, i) => path === paths[i])) return;
        if (paths.length > 0) await this.openExternalBatch(paths);
      },
    );
  }

  get isMac(): boolean {
    return this.deps.platform.kind === 'macos';
  }

  acceptedTerms(): AcceptedTerms | null {
    return this.terms;
  }

  // The channel record the core answered at start, or null while unknown or after a failure.
  channelInfo(): ChannelRecord | null {
    return this.channel;
  }

  private legalLocale() {
    return legalLocaleOf(get(locale));
  }

  // ---- start-up ----

  async start(): Promise<void> {
    this.watchForDelayedSaves();
    await this.subscribeEvents();
    void this.deps.platform
      .scaleFactor()
      .then((value) => this.scaleFactor.set(value > 0 ? value : 1))
      .catch(() => undefined);

    const storage = this.deps.storage();
    const local = parseStoredTerms(this.readLocal(storage), this.legalLocale());
    let loaded = false;
    let state: Record<string, Json> | null = null;
    try {
      state = await (this.deps.startupState?.() ?? this.deps.commands.loadAppState());
      loaded = typeof state === 'object' && state !== null && !Array.isArray(state);
    } catch {
      loaded = false;
    }
    const stateTerms = loaded ? normaliseAcceptedTerms(state, this.legalLocale()) : null;
    const chosen = chooseStartupTerms(stateTerms, local, loaded);
    this.terms = chosen.record;
    this.legalAccepted.set(chosen.accepted);
    if (chosen.writeLocal && chosen.record) this.writeLocal(chosen.record);
    this.legalLoaded.set(true);
    if (loaded && state) {
      this.loadedOnce = true;
      this.activeTab.set(normaliseLastTab(state.last_tab, get(this.activeTab)));
      settings.writeSettings(fillSettings(state, this.isMac));
    }

    if (chosen.accepted) this.startAcceptedServices();
    this.booted.set(true);
    if (this.terms) this.saveNow();
    if (chosen.accepted) {
      const requests = this.drainAutomation();
      this.carried = this.deps.startPaths?.() ?? null;
      const carried = this.carried
        ? this.openExternalBatch(this.carried).catch((error) => console.warn('[shell] external open failed', error))
        : null;
      // Settled once the files named at start are open and the picture among them is shown,
      // and, when answers were carried for it, the request waiting at start is carried out.
      void Promise.all([carried, this.drainExternal(), this.deps.startRequest?.() ? requests : null])
        .then(() => this.workspaces.browse?.pictureSettled?.())
        .finally(() => this.startupSettled.set(true));
    } else {
      this.startupSettled.set(true);
    }
  }

  private readLocal(storage: ShellStorage | null): string | null {
    try {
      return storage?.getItem(StorageKey.acceptedLegalConsent) ?? null;
    } catch {
      return null;
    }
  }

  private writeLocal(record: AcceptedTerms): void {
    try {
      this.deps.storage()?.setItem(StorageKey.acceptedLegalConsent, JSON.stringify(record));
    } catch {
      // the record still lives in memory and in state.json
    }
  }

  private startAcceptedServices(): void {
    void this.deps.commands
      .getUpdateChannelInfo()
      .then((channel) => {
        this.channel = channel;
        if (channel?.supports_in_app_updates) this.deps.startUpdateCheck?.(channel);
      })
      .catch(() => undefined);
    void this.deps.commands
      .getClipboardAutoPinStatus()
      .then((status) => this.applyAutoPinStatus(status))
      .catch(() => undefined);
  }

  private drainAutomation(): Promise<void> {
    return this.automationDrain.drain().catch(() => undefined);
  }

  private drainExternal(): Promise<void> {
    return this.externalDrain.drain().catch((error) => console.warn('[shell] external open failed', error));
  }

  private drainBoth(): void {
    this.drainAutomation();
    this.drainExternal();
  }

  // ---- saves ----

  saveNow(overrides: SaveOverrides = {}): void {
    if (!this.loadedOnce) return;
    const terms = termsForSave(overrides.terms, this.terms, this.legalLocale());
    const record = buildSaveRecord(settings.readSettings(), get(this.activeTab), terms, overrides);
    void this.deps.commands.saveAppState(record).catch(() => undefined);
  }

  private scheduleSave(): void {
    if (!get(this.booted) || !get(this.legalAccepted)) return;
    if (this.saveTimer !== null) this.deps.clock.clearTimeout(this.saveTimer);
    this.saveTimer = this.deps.clock.setTimeout(() => {
      this.saveTimer = null;
      this.saveNow();
    }, SAVE_DEBOUNCE_MS);
  }

  private watchForDelayedSaves(): void {
    const watched: Readable<unknown>[] = [
      settings.pageMode,
      settings.thumbnailCacheEnabled,
      settings.clipboardAutoPinEnabled,
      settings.clipboardAutoPinPaused,
      settings.clipboardAutoPinShortcut,
      settings.clipboardAutoPinPosition,
      this.activeTab,
      this.legalAccepted,
      this.booted,
    ];
    for (const store of watched) {
      this.cleanups.push(
        store.subscribe(() => {
          if (this.watching) this.scheduleSave();
        }),
      );
    }
    this.watching = true;
  }

  // ---- tabs and settings ----

  switchTab(tab: Tab): void {
    this.activeTab.set(tab);
    this.saveNow();
  }

  // Callbacks handed to the workspaces: switch, let the interface update once, then open.
  async openInCompare(path: string, side: 'A' | 'B'): Promise<void> {
    this.switchTab('compare');
    await (await this.shown('compare'))?.openPathInSide(path, side);
  }

  async openInSingle(path: string): Promise<void> {
    this.switchTab('single');
    await (await this.shown('single'))?.openPath(path);
  }

  async openInMulti(path: string): Promise<void> {
    this.switchTab('multi');
    await (await this.shown('multi'))?.addPaths([path]);
  }

  // After one interface update; a workspace first mounted by that update gets the bounded wait.
  private async shown<T extends Tab>(tab: T): Promise<WorkspaceHandles[(typeof TAB_HANDLES)[T]]> {
    await this.deps.tick();
    const key = TAB_HANDLES[tab];
    return this.workspaces[key] ?? (await this.waitFor(key, '').catch(() => null));
  }

  setLanguage(mode: LanguageMode): void {
    settings.languageMode.set(mode);
    this.saveNow({ languageMode: mode });
  }

  setTheme(mode: ThemeMode): void {
    settings.themeMode.set(mode);
    this.saveNow({ themeMode: mode });
  }

  applyAutoPinStatus(status: ClipboardAutoPinStatus | null | undefined): void {
    if (!status || typeof status !== 'object') return;
    settings.clipboardAutoPinEnabled.set(Boolean(status.enabled));
    settings.clipboardAutoPinPaused.set(Boolean(status.paused));
    settings.clipboardAutoPinShortcut.set(
      typeof status.shortcut === 'string' && status.shortcut !== '' ? status.shortcut : defaultShortcut(this.isMac),
    );
    settings.clipboardAutoPinPosition.set(
      typeof status.position === 'string' && status.position !== '' ? status.position : 'auto',
    );
    this.settingsError.set(typeof status.error === 'string' ? status.error : '');
  }

  showToast(key: string): void {
    this.statusToastKey.set(key);
    if (this.toastTimer !== null) this.deps.clock.clearTimeout(this.toastTimer);
    this.toastTimer = this.deps.clock.setTimeout(() => {
      this.toastTimer = null;
      this.statusToastKey.set('');
    }, TOAST_MS);
  }

  // ---- consent ----

  recordConsent(record: AcceptedTerms): void {
    this.terms = record;
    this.writeLocal(record);
    if (get(this.booted)) this.saveNow({ terms: record });
  }

  acceptConsent(): void {
    if (!get(this.consentChecked)) {
      this.nudge.set(true);
      if (this.nudgeTimer !== null) this.deps.clock.clearTimeout(this.nudgeTimer);
      this.nudgeTimer = this.deps.clock.setTimeout(() => {
        this.nudgeTimer = null;
        this.nudge.set(false);
      }, NUDGE_MS);
      return;
    }
    this.recordConsent(buildAcceptedTerms(null, this.channel, this.legalLocale(), this.deps.now()));
    this.legalAccepted.set(true);
    this.settingsOpen.set(false);
    this.startAcceptedServices();
    this.drainBoth();
  }

  // ---- window header ----

  pressHeader(action: HeaderPress): void {
    const op = action === 'drag' ? ShellOp.windowStartDragging : ShellOp.windowToggleMaximize;
    void this.deps.platform.invoke(op, { label: this.deps.platform.currentLabel() }).catch(() => undefined);
  }

  declineConsent(): void {
    void this.deps.platform
      .invoke(ShellOp.windowClose, { label: this.deps.platform.currentLabel() })
      .catch(() => undefined);
  }

  // ---- core and window events ----

  private async subscribeEvents(): Promise<void> {
    const table: Array<[string, (payload: Json) => void]> = [
      ['automation:request-available', () => this.drainAutomation()],
      ['external-open:paths-available', () => this.drainExternal()],
      ['clipboard-auto-pin:status', (payload) => this.applyAutoPinStatus(payload as unknown as ClipboardAutoPinStatus)],
      [
        'clipboard-auto-pin:toast',
        (payload) => {
          if (typeof payload === 'string') this.showToast(payload);
        },
      ],
      [
        'clipboard-auto-pin:open-settings',
        () => {
          this.settingsOpen.set(true);
          this.shortcutDialogOpen.set(false);
          this.settingsError.set('');
        },
      ],
      [
        ShellEvent.scaleChanged,
        (payload) => {
          const value = typeof payload === 'number' ? payload : (payload as { scaleFactor?: unknown } | null)?.scaleFactor;
          if (typeof value === 'number' && value > 0) this.scaleFactor.set(value);
        },
      ],
    ];
    for (const [event, handler] of table) {
      try {
        const unlisten: Unlisten = await this.deps.platform.listen(event, handler);
        this.cleanups.push(unlisten);
      } catch {
        // a failed subscription is left out
      }
    }
  }

  // ---- keyboard and paste ----

  // True when the key was the shell's: nothing else may act on it then.
  handleKeydown(event: KeyboardEvent, targetIsEditable: boolean): boolean {
    if (!get(this.legalAccepted)) return false;
    if (event.key === 'Escape' && get(this.agentDialogOpen)) {
      event.preventDefault();
      this.agentDialogOpen.set(false);
      return true;
    }
    if (event.key.toLowerCase() === 'v' && (event.ctrlKey || event.metaKey) && !targetIsEditable) {
      event.preventDefault();
      void this.paste();
      return true;
    }
    if (event.ctrlKey && !event.metaKey && !event.altKey) {
      const tab = ({ '1': 'single', '2': 'compare', '3': 'multi' } as const)[event.key as '1' | '2' | '3'];
      if (tab) {
        event.preventDefault();
        this.switchTab(tab);
        return true;
      }
    }
    return false;
  }

  async paste(): Promise<void> {
    let path: string | null;
    try {
      path = await this.deps.commands.saveClipboardImageToTemp();
    } catch {
      return;
    }
    if (typeof path !== 'string' || path === '') return;
    await this.openInMulti(path);
  }

  // ---- drag and drop ----

  highlight(zone: DropZone | null): void {
    this.dropZone.set(zone);
    if (zone) this.lastHighlighted = zone;
  }

  clearHighlight(): void {
    this.dropZone.set(null);
  }

  async drop(zoneAtPoint: DropZone | null, paths: string[]): Promise<void> {
    const zone = zoneAtPoint ?? (get(this.activeTab) !== 'compare' ? this.lastHighlighted : null);
    this.dropZone.set(null);
    this.lastHighlighted = null;
    if (!zone || paths.length === 0) return;
    const classifying = this.deps.commands.classifyExternalPaths(paths).catch(() => null);
    const earlier = this.dropsOpened;
    let opened = (): void => undefined;
    this.dropsOpened = new Promise((resolve) => (opened = resolve));
    let opening: Promise<void>;
    try {
      await earlier;
      // Opening starts before the next drop's turn; each load's token then lets the later win.
      opening = this.openDropped(zone, await classifying);
    } finally {
      opened();
    }
    await opening;
  }

  private async openDropped(zone: DropZone, classified: ClassifiedPaths | null): Promise<void> {
    const images = distinctPaths(classified?.images ?? []);
    const folders = distinctPaths(classified?.folders ?? []);
    if (zone === 'single') {
      if (folders[0]) await this.workspaces.browse?.openFolderPath(folders[0]);
      else if (images[0]) await this.workspaces.browse?.openPath(images[0]);
      return;
    }
    if (zone === 'compare-a' || zone === 'compare-b') {
      const side = zone === 'compare-a' ? 'A' : 'B';
      if (folders[0]) await this.workspaces.compare?.openFolderInSide(folders[0], side);
      else if (images[0]) await this.workspaces.compare?.openPathInSide(images[0], side);
      return;
    }
    let list = [...images];
    if (folders.length > 0) {
      try {
        const listed = await this.deps.commands.listImagesInFolders(folders, MULTI_LIMIT);
        if (Array.isArray(listed)) list = list.concat(listed.filter((p): p is string => typeof p === 'string'));
      } catch {
        // a failed listing adds nothing
      }
    }
    if (list.length === 0) return;
    this.switchTab('multi');
    await (await this.shown('multi'))?.addPaths(list);
  }

  // ---- external open ----

  private async waitFor<K extends keyof WorkspaceHandles>(key: K, name: string): Promise<NonNullable<WorkspaceHandles[K]>> {
    const ready = await waitForWorkspace(this.workspaces, key, this.deps);
    if (ready) return ready;
    throw `${name} workspace is not ready`;
  }

  private async raiseWindow(): Promise<void> {
    const label = this.deps.platform.currentLabel();
    for (const op of [ShellOp.windowUnminimize, ShellOp.windowShow, ShellOp.windowSetFocus]) {
      try {
        await this.deps.platform.invoke(op, { label });
      } catch {
        // a window operation that fails is skipped
      }
    }
  }

  async openExternalBatch(paths: string[]): Promise<void> {
    if (!get(this.booted)) await this.deps.tick();
    let classified;
    try {
      classified = await this.deps.commands.classifyExternalPaths(distinctPaths(paths));
    } catch {
      return;
    }
    const plan = planExternalBatch(classified?.images ?? [], classified?.folders ?? [], this.deps.platform.kind);
    if (plan.kind === 'none') return;
    if (plan.kind === 'multi') {
      this.switchTab('multi');
      const multi = await this.waitFor('multi', 'Free Compare');
      await multi.replacePaths(plan.images);
    } else {
      this.switchTab('single');
      const browse = await this.waitFor('browse', 'Browse');
      if (plan.kind === 'folder') await browse.openFolderPath(plan.folder);
      else await browse.openPath(plan.image);
    }
    await this.raiseWindow();
  }

  // ---- teardown ----

  destroy(): void {
    this.watching = false;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    for (const timer of [this.saveTimer, this.toastTimer, this.nudgeTimer]) {
      if (timer !== null) this.deps.clock.clearTimeout(timer);
    }
    this.saveTimer = this.toastTimer = this.nudgeTimer = null;
  }
}
