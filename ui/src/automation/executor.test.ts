import { describe, expect, it, vi } from 'vitest';
import type { Json } from '../platform';
import { QueueDrain } from '../rules/drain';
import { joinSelect, type AutomationResult } from '../rules/automation';
import { ManualClock } from '../services/testing_clock';
import type { Tab } from '../rules/settings';
import type { PinOutcome, WorkspaceHandles } from '../shell/workspaces';
import { createAutomationExecutor, type ExecutorDeps } from './executor';

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

function fakeWorkspaces() {
  const browse = {
    openPath: vi.fn(),
    openFolderPath: vi.fn(),
    pinCurrentView: vi.fn(async (): Promise<PinOutcome> => ({ ok: true, pinId: 'pin-b' })),
  };
  const compare = {
    openPathInSide: vi.fn(),
    openFolderInSide: vi.fn(),
    openTemporaryPair: vi.fn(),
    openDirectoriesForAutomation: vi.fn(async () => ({ imagesA: ['1', '2'], imagesB: 3 })),
    pinCurrentSource: vi.fn(async (): Promise<PinOutcome> => ({ ok: true, pinId: 'pin-c' })),
  };
  let first: string | null = '/p/first.png';
  const multi = {
    addPaths: vi.fn(),
    replacePaths: vi.fn(),
    setSyncPan: vi.fn(),
    applyView: vi.fn(),
    firstImagePath: vi.fn(() => first),
    setFirst: (value: string | null) => (first = value),
  };
  return { browse, compare, multi };
}

function setup(options: { workspaces?: Partial<WorkspaceHandles>; ready?: boolean } = {}) {
  const ws = fakeWorkspaces();
  const workspaces: WorkspaceHandles =
    options.ready === false
      ? { browse: null, compare: null, multi: null }
      : { browse: ws.browse, compare: ws.compare, multi: ws.multi, ...options.workspaces };
  let tab: Tab = 'single';
  const acks: Array<{ ackPath: string; result: AutomationResult }> = [];
  const ops: string[] = [];
  const clock = new ManualClock();
  const deps: ExecutorDeps = {
    workspaces,
    activeTab: () => tab,
    switchTab: (next) => {
      tab = next;
      ops.push(`tab ${next}`);
    },
    booted: () => true,
    tick: () => Promise.resolve(),
    clock,
    kind: 'linux',
    pinMaxEdge: () => 480,
    raiseMain: async () => void ops.push('raise'),
    hideMain: async () => void ops.push('hide'),
    completeAutomationRequest: vi.fn(async (ackPath: string, result: AutomationResult) => {
      acks.push({ ackPath, result });
      return null;
    }),
    listImagesInFolders: vi.fn(async (folders: string[], limit: number) =>
      Array.from({ length: Math.min(limit, 30) }, (_, i) => `${folders[0]}/${i}.png`),
    ),
    focusAppProcess: vi.fn(async () => {
      ops.push('focus_app_process');
      return null;
    }),
    pinImage: vi.fn(async (): Promise<PinOutcome> => ({ ok: true, pinId: 'pin-f' })),
    log: () => undefined,
  };
  const run = createAutomationExecutor(deps);
  const one = async (request: Record<string, Json>) => {
    await run({ ack_path: '/r/x.ack.json', ...request });
    return acks[acks.length - 1]?.result;
  };
  return { run, one, ws, deps, acks, ops, clock, workspaces };
}

describe('automation executor', () => {
  it('answers each command with its message, workspace and metrics', async () => {
    const cases: Array<{ request: Record<string, Json>; message: string; workspace: string | null; metrics: Json }> = [
      {
        request: { command: 'show', image: '/p/a.png', folder: '/ignored', view: 'actual' },
        message: 'Opened Vistelo Free Compare.',
        workspace: 'free-compare',
        metrics: { active_tab: 'multi', image: '/p/a.png', images_count: 1 },
      },
      {
        request: { command: 'show', folder: '/p', select: null, view: 'fit' },
        message: 'Opened Vistelo Browse.',
        workspace: 'browse',
        metrics: { active_tab: 'single', image: null, folder: '/p' },
      },
      {
        request: { command: 'compare', a_path: '/a.png', b_path: '/b.png', mode: 'difference' },
        message: 'Opened Vistelo Folder Compare pair.',
        workspace: 'compare',
        metrics: { active_tab: 'compare', a_path: '/a.png', b_path: '/b.png', mode: 'difference' },
      },
      {
        request: { command: 'dir-compare', a_dir: '/a', b_dir: '/b', mode: 'overlay' },
        message: 'Opened Vistelo Folder Compare directories.',
        workspace: 'compare',
        metrics: {
          active_tab: 'compare',
          folder_a: '/a',
          folder_b: '/b',
          images_a_count: 2,
          images_b_count: 3,
          mode: 'overlay',
        },
      },
      {
        request: { command: 'snapshot', workspace: 'pin' },
        message: 'Accepted Vistelo snapshot request.',
        workspace: 'pin',
        metrics: { active_tab: 'single', workspace: 'pin' },
      },
    ];
    for (const c of cases) {
      const { one } = setup();
      const result = await one(c.request);
      expect(result).toMatchObject({ ok: true, message: c.message, workspace: c.workspace, error_code: null, path: null });
      expect(result?.metrics).toEqual(c.metrics);
    }
  });

  it('carries out the request while the window is raised, and acknowledges it once raised', async () => {
    const { run, ws, deps, acks } = setup();
    let raise: () => void = () => undefined;
    const raised = new Promise<void>((resolve) => (raise = resolve));
    deps.raiseMain = vi.fn(() => raised);
    const done = run({ command: 'show', folder: '/p', ack_path: '/r/x.ack.json' });
    await vi.waitFor(() => expect(ws.browse.openFolderPath).toHaveBeenCalledWith('/p'));
    expect(acks).toEqual([]);
    raise();
    await done;
    expect(acks.map((ack) => ack.result.ok)).toEqual([true]);
  });

  it('hands the workspaces the request and raises the main window', async () => {
    const { one, ws, ops } = setup();
    await one({ command: 'show', image: '/p/a.png', view: 'actual' });
    expect(ws.multi.replacePaths).toHaveBeenCalledWith(['/p/a.png']);
    expect(ws.multi.applyView).toHaveBeenCalledWith('actual');
    expect(ops).toEqual(['raise', 'tab multi', 'raise']);
    await one({ command: 'compare', a_path: '/a', b_path: '/b', mode: 'difference' });
    expect(ws.compare.openTemporaryPair).toHaveBeenCalledWith('/a', '/b', 'diff');
    const snapshot = await one({ command: 'snapshot' });
    expect(snapshot?.warnings).toEqual(['Snapshot visual export is not implemented yet.']);
  });

  it('joins a relative select to the folder with a slash', () => {
    const cases: Array<[string, string, string]> = [
      ['/p', 'a.png', '/p/a.png'],
      ['/p/', 'sub/a.png', '/p/sub/a.png'],
      ['/p//', 'a.png', '/p/a.png'],
      ['/', 'a.png', '/a.png'],
      ['/p', '/elsewhere/a.png', '/elsewhere/a.png'],
      ['/p', 'a\\b.png', '/p/a\\b.png'],
    ];
    for (const [folder, select, want] of cases) expect(joinSelect(folder, select, 'linux')).toBe(want);
  });

  it('opens a selected file of a folder in Browse', async () => {
    const { one, ws } = setup();
    await one({ command: 'show', folder: '/p', select: 'sub/a.png' });
    expect(ws.browse.openPath).toHaveBeenCalledWith('/p/sub/a.png');
    await one({ command: 'show', folder: '/p' });
    expect(ws.browse.openFolderPath).toHaveBeenCalledWith('/p');
  });

  it('fills the board from images, a folder listing or nothing', async () => {
    const twelve = Array.from({ length: 12 }, (_, i) => `/i/${i}.png`);
    const cases: Array<{ request: Record<string, Json>; count: number; replace: boolean; sync?: boolean }> = [
      { request: { images: ['/a.png'], folder: '/f', limit: 9 }, count: 1, replace: false },
      { request: { images: [], folder: '/f', limit: 9 }, count: 9, replace: false },
      { request: { images: twelve, replace: true, limit: 9 }, count: 12, replace: true },
      { request: { images: [], replace: true, sync_pan: true }, count: 0, replace: true, sync: true },
    ];
    for (const c of cases) {
      const { one, ws } = setup();
      const result = await one({ command: 'board', view: 'fit', sync_pan: null, ...c.request });
      expect(result?.metrics.images_count).toBe(c.count);
      expect(result?.metrics.folder).toBe(typeof c.request.folder === 'string' ? c.request.folder : null);
      expect((c.replace ? ws.multi.replacePaths : ws.multi.addPaths).mock.calls[0]?.[0]).toHaveLength(c.count);
      if (c.sync === undefined) expect(ws.multi.setSyncPan).not.toHaveBeenCalled();
      else expect(ws.multi.setSyncPan).toHaveBeenCalledWith(c.sync);
    }
  });

  it('names the images the board had no room for, and fails when it took none', async () => {
    const nine = Array.from({ length: 9 }, (_, i) => `/i/${i}.png`);
    const twelve = Array.from({ length: 12 }, (_, i) => `/i/${i}.png`);
    const note = (path: string) => `Not added: ${path} (Free Compare holds at most 9 images).`;
    const cases: Array<{ name: string; held: number; request: Record<string, Json>; ok: boolean; left: string[] }> = [
      { name: 'nine onto a board of one', held: 1, request: { images: nine }, ok: true, left: ['/i/8.png'] },
      { name: 'one onto a full board', held: 9, request: { images: ['/x.png'] }, ok: false, left: ['/x.png'] },
      { name: 'twelve replacing', held: 9, request: { images: twelve, replace: true }, ok: true, left: twelve.slice(9) },
      { name: 'all that fit', held: 0, request: { images: nine }, ok: true, left: [] },
      { name: 'nothing onto a full board', held: 9, request: { images: [] }, ok: true, left: [] },
    ];
    for (const c of cases) {
      const room = (held: number, paths: string[]) => paths.slice(Math.max(0, 9 - held));
      const multi = {
        addPaths: vi.fn((paths: string[]) => room(c.held, paths)),
        replacePaths: vi.fn((paths: string[]) => room(0, paths)),
        applyView: vi.fn(),
      };
      const { one } = setup({ workspaces: { multi } });
      const result = await one({ command: 'board', view: 'fit', sync_pan: null, ...c.request });
      expect(result?.ok, c.name).toBe(c.ok);
      expect(result?.warnings, c.name).toEqual(c.left.map(note));
      if (!c.ok) {
        expect(result).toMatchObject({ error_code: 'frontend_error', message: 'No image was added: Free Compare already holds 9 images.' });
      }
    }
  });

  it('reports pin outcomes, hides the main window after a pin and focuses unless told not to', async () => {
    const { one, ws, ops, deps } = setup();
    const browse = await one({ command: 'pin', source: null, position: 'center', opacity: 0.5, focus: true });
    expect(browse).toMatchObject({ ok: true, message: 'Pinned the current Vistelo view.', workspace: 'pin' });
    expect(browse?.metrics).toEqual({ source: 'browse' });
    expect(ws.browse.pinCurrentView).toHaveBeenCalledWith({
      position: 'center',
      size: null,
      opacity: 0.5,
      alwaysOnTop: true,
      focus: true,
      maxEdge: 480,
    });
    expect(ops).toEqual(['tab single', 'hide', 'focus_app_process']);

    const compare = await one({ command: 'pin', source: 'compare-b', focus: false });
    expect(compare?.metrics).toEqual({ source: 'compare-b' });
    expect(ops.filter((op) => op === 'focus_app_process')).toHaveLength(1);

    const free = await one({ command: 'pin', source: 'free-compare' });
    expect(free?.metrics).toEqual({ source: 'free-compare', image: '/p/first.png', pin_id: 'pin-f' });
    expect(deps.pinImage).toHaveBeenCalledWith('/p/first.png', 'first.png', 'free-compare', expect.anything());
  });

  it('answers a pin that pinned nothing with pin_failed and the reason', async () => {
    const { one, ws, ops } = setup();
    ws.browse.pinCurrentView.mockResolvedValueOnce({ ok: false, reason: 'No visible image content to pin.' });
    const result = await one({ command: 'pin' });
    expect(result).toMatchObject({
      ok: false,
      error_code: 'pin_failed',
      message: 'No visible image content to pin.',
      metrics: { active_tab: 'single' },
    });
    expect(ops).not.toContain('hide');

    ws.multi.setFirst(null);
    const empty = await one({ command: 'pin', source: 'free-compare' });
    expect(empty).toMatchObject({
      ok: false,
      error_code: 'frontend_error',
      message: 'Free Compare has no image to pin',
      metrics: { active_tab: 'multi' },
    });
  });

  it('fails with the workspace name after twenty waits', async () => {
    const { run, acks, clock } = setup({ ready: false });
    const done = run({ command: 'show', folder: '/p', ack_path: '/r/x.ack.json' });
    for (let i = 0; i < 25 && acks.length === 0; i += 1) {
      await flush();
      clock.advance(16);
    }
    await done;
    expect(acks[0]?.result).toMatchObject({
      ok: false,
      error_code: 'frontend_error',
      message: 'Browse workspace is not ready',
      workspace: 'browse',
    });
  });

  it('fails a request the workspaces cannot carry out and writes no ACK without a path', async () => {
    const { run, one, acks, deps } = setup();
    expect(await one({ command: 'show' })).toMatchObject({ ok: false, message: 'show request has no image or folder' });
    await run({ command: 'snapshot' });
    await run({ command: 'snapshot', ack_path: '' });
    expect(acks).toHaveLength(1);
    expect(deps.completeAutomationRequest).toHaveBeenCalledTimes(1);
  });

  it('goes on after a failed acknowledgement', async () => {
    const { one, deps, acks } = setup();
    vi.mocked(deps.completeAutomationRequest).mockRejectedValueOnce('ACK path was not handed out: /x');
    await one({ command: 'snapshot' });
    expect(acks).toHaveLength(0);
    await one({ command: 'snapshot' });
    expect(acks).toHaveLength(1);
  });
});

describe('automation drain', () => {
  it('takes once more for an event that arrives mid-drain', async () => {
    const queue: Json[][] = [[{ command: 'snapshot', n: 1 }], [{ command: 'snapshot', n: 2 }]];
    let release: () => void = () => undefined;
    const seen: Json[] = [];
    const drain = new QueueDrain<Json>(
      () => true,
      async () => queue.shift() ?? [],
      async (items) => {
        for (const item of items) {
          seen.push(item);
          if (seen.length === 1) await new Promise<void>((resolve) => (release = resolve));
        }
      },
    );
    const first = drain.drain();
    await flush();
    void drain.drain();
    void drain.drain();
    release();
    await first;
    expect(seen).toEqual([{ command: 'snapshot', n: 1 }, { command: 'snapshot', n: 2 }]);
  });
});
