import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Json } from '../platform';
import { ManualClock } from '../services/testing_clock';
import { defaultSettings } from '../rules/settings';
import * as settings from '../stores/settings';
import { MainShellController, type ShellCommands, type ShellDeps } from './controller';

const PASSING = { accepted_legal_revision: '2026-07-01', accepted_locale: 'en-US' };

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

function setup(
  options: {
    load?: () => Promise<Record<string, Json>>;
    local?: Record<string, string>;
    tick?: () => Promise<void>;
    startupState?: ShellDeps['startupState'];
    startPaths?: ShellDeps['startPaths'];
    startRequest?: ShellDeps['startRequest'];
  } = {},
) {
  const calls: string[] = [];
  const saves: Array<Record<string, Json>> = [];
  const handlers = new Map<string, (payload: Json) => void>();
  const external: string[][] = [];
  const commands = {
    loadAppState: vi.fn(async () => {
      calls.push('load_app_state');
      return options.load ? options.load() : {};
    }),
    saveAppState: vi.fn(async (state: Record<string, Json>) => {
      calls.push('save_app_state');
      saves.push(state);
      return null;
    }),
    getClipboardAutoPinStatus: vi.fn(async () => ({ enabled: true, paused: false, shortcut: '', position: '' })),
    takePendingAutomationRequests: vi.fn(async () => []),
    takePendingExternalOpenPaths: vi.fn(async () => {
      calls.push('take_pending_external_open_paths');
      return external.shift() ?? [];
    }),
    classifyExternalPaths: vi.fn(async (paths: string[]) => ({
      images: paths.filter((p) => p.endsWith('.jpg')),
      folders: paths.filter((p) => !p.endsWith('.jpg')),
    })),
    listImagesInFolders: vi.fn(async (folders: string[], limit: number) =>
      folders.flatMap((f) => Array.from({ length: limit }, (_, i) => `${f}/${i}.png`)).slice(0, limit),
    ),
    saveClipboardImageToTemp: vi.fn(async () => '/tmp/clip.png'),
    getUpdateChannelInfo: vi.fn(async () => Promise.reject('offline')),
  } satisfies Record<keyof ShellCommands, unknown>;
  const storage = memoryStorage(options.local);
  const clock = new ManualClock();
  const windowOps: string[] = [];
  const deps: ShellDeps = {
    commands: commands as unknown as ShellCommands,
    platform: {
      kind: 'linux',
      currentLabel: () => 'main',
      scaleFactor: async () => 1,
      invoke: async (cmd: string) => {
        windowOps.push(cmd);
        return null;
      },
      listen: async (event: string, handler: (payload: Json) => void) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    },
    storage: () => storage,
    clock,
    tick: options.tick ?? (() => Promise.resolve()),
    startupState: options.startupState,
    startPaths: options.startPaths,
    startRequest: options.startRequest,
    now: () => new Date('2026-08-01T00:00:00.000Z'),
  };
  const shell = new MainShellController(deps);
  const emit = (event: string, payload: Json = null) => handlers.get(event)?.(payload);
  return { shell, calls, saves, commands, storage, clock, emit, external, windowOps };
}

function key(k: string, extra: Partial<KeyboardEventInit> = {}) {
  const event = { key: k, ctrlKey: false, metaKey: false, altKey: false, defaultPrevented: false, ...extra } as KeyboardEvent & {
    defaultPrevented: boolean;
  };
  (event as { preventDefault: () => void }).preventDefault = () => {
    (event as { defaultPrevented: boolean }).defaultPrevented = true;
  };
  return event;
}

beforeEach(() => {
  settings.writeSettings(defaultSettings());
});

describe('a failed load_app_state', () => {
  it('never leads to a save, even after consent and tab switches', async () => {
    const { shell, saves, clock, calls } = setup({ load: () => Promise.reject('state.json is locked') });
    await shell.start();
    expect(get(shell.legalLoaded)).toBe(true);
    expect(get(shell.legalAccepted)).toBe(false);
    shell.consentChecked.set(true);
    shell.acceptConsent();
    shell.switchTab('multi');
    settings.pageMode.set('a-only');
    clock.advance(1000);
    await flush();
    expect(saves).toEqual([]);
    expect(calls).toContain('take_pending_external_open_paths');
  });

  it('keeps the agreement from local storage without writing it back', async () => {
    const local = { 'vistelo.acceptedLegalConsent': JSON.stringify(PASSING) };
    const { shell, saves, storage } = setup({ load: () => Promise.reject('x'), local });
    await shell.start();
    expect(get(shell.legalAccepted)).toBe(true);
    expect(saves).toEqual([]);
    expect(storage.data.get('vistelo.acceptedLegalConsent')).toBe(JSON.stringify(PASSING));
  });
});

describe('start-up and saves', () => {
  it('takes the settings the page asked for before it mounted, and asks no second time', async () => {
    let early: Promise<Record<string, Json>> | null = Promise.resolve({ ...PASSING, last_tab: 'multi' });
    const take = () => {
      const taken = early;
      early = null;
      return taken;
    };
    const { shell, commands } = setup({ startupState: take });
    await shell.start();
    expect(commands.loadAppState).not.toHaveBeenCalled();
    expect(get(shell.activeTab)).toBe('multi');
    expect(get(shell.legalAccepted)).toBe(true);
  });

  it('writes a record found only in local storage back into the state file', async () => {
    const local = { 'vistelo.acceptedLegalConsent': JSON.stringify(PASSING) };
    const { shell, saves } = setup({ local, load: async () => ({ last_tab: 'multi', pin_max_edge: 1000 }) });
    await shell.start();
    expect(get(shell.activeTab)).toBe('multi');
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({ accepted_legal_revision: '2026-07-01', last_tab: 'multi', pin_max_edge: 960 });
  });

  it('coalesces a burst of store changes into one save 120 ms later, only once accepted', async () => {
    const { shell, saves, clock } = setup({ load: async () => ({ ...PASSING }) });
    await shell.start();
    clock.advance(120);
    const before = saves.length;
    settings.pageMode.set('a-only');
    clock.advance(100);
    settings.thumbnailCacheEnabled.set(true);
    clock.advance(119);
    expect(saves.length).toBe(before);
    clock.advance(1);
    expect(saves.length).toBe(before + 1);
    expect(saves.at(-1)).toMatchObject({ compare_page_mode: 'a-only', thumbnail_cache_enabled: true });
  });

  it('schedules nothing while the consent is missing', async () => {
    const { shell, saves, clock } = setup({ load: async () => ({}) });
    await shell.start();
    settings.pageMode.set('b-only');
    clock.advance(500);
    expect(saves).toEqual([]);
    expect(get(shell.booted)).toBe(true);
  });

  it('agreeing records the consent, saves it and drains', async () => {
    const { shell, saves, storage, calls } = setup({ load: async () => ({}) });
    await shell.start();
    shell.acceptConsent();
    expect(get(shell.nudge)).toBe(true);
    expect(saves).toEqual([]);
    shell.consentChecked.set(true);
    shell.acceptConsent();
    await flush();
    expect(saves[0]).toMatchObject({ accepted_legal_revision: '2026-07-01', accepted_at: '2026-08-01T00:00:00.000Z' });
    expect(JSON.parse(storage.data.get('vistelo.acceptedLegalConsent')!).accepted_locale).toBe('en-US');
    expect(calls.indexOf('save_app_state')).toBeLessThan(calls.indexOf('take_pending_external_open_paths'));
  });

  it('applies the auto-pin status with its defaults', async () => {
    const { shell, emit } = setup({ load: async () => ({ ...PASSING }) });
    await shell.start();
    await flush();
    expect(get(settings.clipboardAutoPinEnabled)).toBe(true);
    expect(get(settings.clipboardAutoPinShortcut)).toBe('Ctrl+Alt+A');
    emit('clipboard-auto-pin:status', { enabled: false, paused: true, shortcut: 'Ctrl+Shift+P', position: 'center', error: 'busy' });
    expect(get(settings.clipboardAutoPinPaused)).toBe(true);
    expect(get(settings.clipboardAutoPinPosition)).toBe('center');
    expect(get(shell.settingsError)).toBe('busy');
  });

  it('restarts the 1800 ms of the status toast on a new one', async () => {
    const { shell, emit, clock } = setup({ load: async () => ({}) });
    await shell.start();
    emit('clipboard-auto-pin:toast', 'settings.autoPinToastPaused');
    clock.advance(1000);
    emit('clipboard-auto-pin:toast', 'settings.autoPinToastListening');
    clock.advance(1799);
    expect(get(shell.statusToastKey)).toBe('settings.autoPinToastListening');
    clock.advance(1);
    expect(get(shell.statusToastKey)).toBe('');
  });
});

describe('keyboard', () => {
  it.each([
    [{ ctrlKey: true }, '2', 'compare'],
    [{ ctrlKey: true }, '3', 'multi'],
    [{ metaKey: true }, '1', 'single'],
    [{ ctrlKey: true, metaKey: true }, '2', 'single'],
  ])('%j + %s -> %s', async (mods, k, tab) => {
    const { shell } = setup({ load: async () => ({ ...PASSING }) });
    await shell.start();
    shell.handleKeydown(key(k, mods), true);
    expect(get(shell.activeTab)).toBe(tab);
  });

  it('is off until the consent is given, and paste skips text fields', async () => {
    const { shell, commands } = setup({ load: async () => ({}) });
    await shell.start();
    shell.handleKeydown(key('2', { ctrlKey: true }), false);
    expect(get(shell.activeTab)).toBe('single');
    shell.legalAccepted.set(true);
    shell.handleKeydown(key('V', { ctrlKey: true }), true);
    expect(commands.saveClipboardImageToTemp).not.toHaveBeenCalled();
    const multi = { addPaths: vi.fn(), replacePaths: vi.fn() };
    shell.workspaces.multi = multi;
    shell.handleKeydown(key('v', { ctrlKey: true }), false);
    await flush();
    expect(get(shell.activeTab)).toBe('multi');
    expect(multi.addPaths).toHaveBeenCalledWith(['/tmp/clip.png']);
  });
});

describe('queues', () => {
  it('runs one drain at a time and one more pass for a burst of events', async () => {
    const { shell, emit, commands } = setup({ load: async () => ({ ...PASSING }) });
    let release: () => void = () => undefined;
    commands.takePendingExternalOpenPaths.mockImplementationOnce(
      () => new Promise<string[]>((resolve) => (release = () => resolve([]))),
    );
    await shell.start();
    emit('external-open:paths-available');
    emit('external-open:paths-available');
    emit('external-open:paths-available');
    expect(commands.takePendingExternalOpenPaths).toHaveBeenCalledTimes(1);
    release();
    await flush();
    expect(commands.takePendingExternalOpenPaths).toHaveBeenCalledTimes(2);
  });

  it('leaves events before the consent queued in the core', async () => {
    const { shell, emit, commands } = setup({ load: async () => ({}) });
    await shell.start();
    emit('external-open:paths-available');
    emit('automation:request-available');
    expect(commands.takePendingExternalOpenPaths).not.toHaveBeenCalled();
    expect(commands.takePendingAutomationRequests).not.toHaveBeenCalled();
  });

  it('runs automation requests in order once an executor exists', async () => {
    const { shell, emit, commands } = setup({ load: async () => ({ ...PASSING }) });
    await shell.start();
    await flush();
    expect(commands.takePendingAutomationRequests).not.toHaveBeenCalled();
    const seen: Json[] = [];
    shell.automationExecutor = async (request) => void seen.push(request);
    commands.takePendingAutomationRequests.mockResolvedValueOnce([{ n: 1 }, { n: 2 }] as never);
    emit('automation:request-available');
    await flush();
    expect(seen).toEqual([{ n: 1 }, { n: 2 }]);
  });
});

describe('automation before consent', () => {
  it('keeps requests queued in the core until Agree, then runs them', async () => {
    const { shell, emit, commands } = setup({ load: async () => ({}) });
    const seen: Json[] = [];
    shell.automationExecutor = async (request) => void seen.push(request);
    await shell.start();
    emit('automation:request-available');
    await flush();
    expect(commands.takePendingAutomationRequests).not.toHaveBeenCalled();
    commands.takePendingAutomationRequests.mockResolvedValueOnce([{ command: 'snapshot' }] as never);
    shell.consentChecked.set(true);
    shell.acceptConsent();
    await flush();
    expect(seen).toEqual([{ command: 'snapshot' }]);
  });
});

describe('external open and drops', () => {
  it('opens one folder of images in Browse and raises the window', async () => {
    const { shell, external, windowOps } = setup({ load: async () => ({ ...PASSING }) });
    const browse = { openPath: vi.fn(), openFolderPath: vi.fn() };
    shell.workspaces.browse = browse;
    external.push(['/p/b.jpg', '/p/a.jpg', '/p/b.jpg', '']);
    await shell.start();
    await flush();
    expect(browse.openPath).toHaveBeenCalledWith('/p/b.jpg');
    expect(windowOps.filter((op) => !op.includes('scale'))).toEqual([
      'shell:window|unminimize',
      'shell:window|show',
      'shell:window|set_focus',
    ]);
  });

  it('opens the batch carried with the page before the queue answers, and not twice', async () => {
    const cases = [
      { queued: ['/p/a.jpg'], opened: ['/p/a.jpg'] },
      // A later launch's path joined the queue: the whole taken batch opens as it would have.
      { queued: ['/p/a.jpg', '/q/b.jpg'], opened: ['/p/a.jpg'], multi: ['/p/a.jpg', '/q/b.jpg'] },
    ];
    for (const { queued, opened, multi } of cases) {
      let answerQueue: () => void = () => undefined;
      const { shell, commands } = setup({ load: async () => ({ ...PASSING }), startPaths: () => ['/p/a.jpg'] });
      commands.takePendingExternalOpenPaths.mockImplementation(
        () => new Promise<string[]>((resolve) => (answerQueue = () => resolve(queued))),
      );
      const browse = { openPath: vi.fn(), openFolderPath: vi.fn() };
      const free = { addPaths: vi.fn(), replacePaths: vi.fn() };
      shell.workspaces.browse = browse;
      shell.workspaces.multi = free as never;
      await shell.start();
      await flush();
      expect(browse.openPath.mock.calls.map(([path]) => path)).toEqual(opened);
      expect(get(shell.startupSettled)).toBe(false);
      answerQueue();
      await flush();
      expect(browse.openPath.mock.calls.map(([path]) => path)).toEqual(opened);
      expect(free.replacePaths.mock.calls.map(([paths]) => paths)).toEqual(multi ? [multi] : []);
      expect(get(shell.startupSettled)).toBe(true);
    }
  });

  it('is settled after the request waiting at start only when answers were carried for it', async () => {
    for (const carried of [true, false]) {
      let finish: () => void = () => undefined;
      const { shell, commands } = setup({ load: async () => ({ ...PASSING }), startRequest: () => carried });
      commands.takePendingAutomationRequests.mockResolvedValueOnce([{ command: 'show', folder: '/p' }] as never);
      const executor = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
      shell.automationExecutor = executor as never;
      await shell.start();
      await flush();
      expect(executor).toHaveBeenCalledTimes(1);
      expect(get(shell.startupSettled)).toBe(!carried);
      finish();
      await flush();
      expect(get(shell.startupSettled)).toBe(true);
    }
  });

  it('leaves a carried batch queued while the consent is missing', async () => {
    const { shell, commands } = setup({ load: async () => ({}), startPaths: () => ['/p/a.jpg'] });
    const browse = { openPath: vi.fn(), openFolderPath: vi.fn() };
    shell.workspaces.browse = browse;
    await shell.start();
    await flush();
    expect(browse.openPath).not.toHaveBeenCalled();
    expect(commands.takePendingExternalOpenPaths).not.toHaveBeenCalled();
  });

  it('fails the batch when Browse never becomes ready', async () => {
    const { shell, clock } = setup({ load: async () => ({ ...PASSING }) });
    await shell.start();
    const batch = shell.openExternalBatch(['/p/a.jpg']);
    let error: unknown = null;
    batch.catch((e) => (error = e));
    for (let i = 0; i < 25; i += 1) {
      await flush();
      clock.advance(16);
    }
    await flush();
    expect(error).toBe('Browse workspace is not ready');
  });

  it('finds a workspace that mounts on the update after its tab was chosen, with the clock stopped', async () => {
    const multi = { addPaths: vi.fn(), replacePaths: vi.fn() };
    let mountOnUpdate = false;
    const { shell } = setup({
      load: async () => ({ ...PASSING }),
      tick: async () => {
        if (mountOnUpdate) shell.workspaces.multi = multi;
      },
    });
    await shell.start();
    mountOnUpdate = true;
    await shell.openExternalBatch(['/p/a.jpg', '/q/b.jpg']);
    expect(multi.replacePaths).toHaveBeenCalledWith(['/p/a.jpg', '/q/b.jpg']);
  });

  it('adds dropped images first, then at most nine listed from folders', async () => {
    const { shell, commands } = setup({ load: async () => ({}) });
    await shell.start();
    const multi = { addPaths: vi.fn(), replacePaths: vi.fn() };
    shell.workspaces.multi = multi;
    await shell.drop('multi', ['/p/a.jpg', '/q']);
    expect(commands.listImagesInFolders).toHaveBeenCalledWith(['/q'], 9);
    expect(multi.addPaths.mock.calls[0]![0]).toEqual(['/p/a.jpg', ...Array.from({ length: 9 }, (_, i) => `/q/${i}.png`)]);
    expect(get(shell.activeTab)).toBe('multi');
  });

  it('sends a folder dropped on a compare pane to that side and uses the last highlight', async () => {
    const { shell } = setup({ load: async () => ({}) });
    await shell.start();
    const compare = { openPathInSide: vi.fn(), openFolderInSide: vi.fn() };
    const browse = { openPath: vi.fn(), openFolderPath: vi.fn() };
    shell.workspaces.compare = compare;
    shell.workspaces.browse = browse;
    await shell.drop('compare-b', ['/p/a.jpg', '/p']);
    expect(compare.openFolderInSide).toHaveBeenCalledWith('/p', 'B');
    shell.highlight('single');
    await shell.drop(null, ['/p/a.jpg']);
    expect(browse.openPath).toHaveBeenCalledWith('/p/a.jpg');
    expect(get(shell.dropZone)).toBeNull();
  });

  it('opens quick drops in the order they were dropped, whichever is classified first', async () => {
    const { shell, commands } = setup({ load: async () => ({}) });
    await shell.start();
    const opened: string[] = [];
    shell.workspaces.compare = {
      openPathInSide: vi.fn(),
      // Never settles, as a held scan: the next drop must not wait for it.
      openFolderInSide: vi.fn((folder: string) => {
        opened.push(folder);
        return new Promise<never>(() => undefined);
      }),
    };
    const answers = new Map<string, () => void>();
    commands.classifyExternalPaths.mockImplementation(
      (paths: string[]) => new Promise((resolve) => answers.set(paths[0]!, () => resolve({ images: [], folders: paths }))),
    );
    void shell.drop('compare-a', ['/first']);
    void shell.drop('compare-a', ['/second']);
    void shell.drop('compare-b', ['/third']);
    await flush();
    answers.get('/third')!();
    answers.get('/second')!();
    await flush();
    expect(opened).toEqual([]);
    answers.get('/first')!();
    await flush();
    expect(opened).toEqual(['/first', '/second', '/third']);
  });
});
