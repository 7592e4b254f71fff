import { afterEach, describe, expect, it } from 'vitest';
import { setPlatform, ShellOp, type Json, type MonitorInfo } from '../../platform';
import { BaseAdapter, monitorInfoOf } from '../../platform/base';
import { setStorageProvider, StorageKey } from '../../services/storage';
import { FULLSCREEN_VIEWER, openViewerWindow, readyEvent, targetRectangle } from './opener';

const monitor = (x: number, y: number, width: number, height: number, scaleFactor: number): MonitorInfo => ({
  name: 'm',
  x,
  y,
  width,
  height,
  scaleFactor,
  workArea: { x, y, width, height },
});

describe('target rectangle', () => {
  it.each([
    ['scale 2', monitor(3840, 0, 3840, 2160, 2), null, { x: 1920, y: 0, width: 1920, height: 1080 }],
    ['scale 1.5, rounded', monitor(-1921, 3, 2561, 1441, 1.5), null, { x: -1281, y: 2, width: 1707, height: 961 }],
    ['a bad scale counts as 1', monitor(10, 20, 800, 600, 0), null, { x: 10, y: 20, width: 800, height: 600 }],
    ['a zero-sized monitor', monitor(0, 0, 0, 0, 1), null, { x: 0, y: 0, width: 1, height: 1 }],
    ['no monitor: the screen', null, { width: 1600, height: 1000 }, { x: 0, y: 0, width: 1600, height: 1000 }],
    ['no monitor, no screen size', null, { width: 0 }, { x: 0, y: 0, width: 1280, height: 800 }],
  ])('%s', (_name, m, screen, expected) => {
    expect(targetRectangle(m, screen)).toEqual(expected);
  });
});

describe('monitor answers', () => {
  it.each([
    ['physical geometry as sent', { name: 'A', x: 3840, y: 0, width: 3840, height: 2160, scaleFactor: 2, workArea: { x: 3840, y: 0, width: 3840, height: 2100 } },
      { name: 'A', x: 3840, y: 0, width: 3840, height: 2160, scaleFactor: 2, workArea: { x: 3840, y: 0, width: 3840, height: 2100 } }],
    ['missing scale and work area', { x: 0, y: 0, width: 800, height: 600 },
      { name: '', x: 0, y: 0, width: 800, height: 600, scaleFactor: 1, workArea: { x: 0, y: 0, width: 800, height: 600 } }],
    ['no rectangle', { name: 'B', position: { x: 0, y: 0 } }, null],
    ['null', null, null],
  ])('%s', (_name, value, expected) => {
    expect(monitorInfoOf(value)).toEqual(expected);
  });
});

// A shell that records every operation and event; storage may refuse writes like a full quota.
class RecordingShell extends BaseAdapter {
  log: string[] = [];
  current: Json = null;
  primary: Json = null;
  failCreate = false;
  constructor() {
    super('linux', 'main', '/asset?path=');
  }
  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Json> {
    if (cmd === ShellOp.emitTo) {
      this.log.push(`emit ${String(args.event)}`);
      throw new Error('window not found: fullscreen-viewer');
    }
    if (cmd === ShellOp.monitorCurrent) return this.current;
    if (cmd === ShellOp.monitorPrimary) return this.primary;
    const rest = { ...args };
    delete rest.label;
    this.log.push(`${cmd.replace('shell:window|', '')} ${JSON.stringify(rest)}`);
    if (cmd === ShellOp.windowDestroy) throw new Error('window not found');
    if (cmd === ShellOp.windowCreate && this.failCreate) throw new Error('no display');
    return null;
  }
  fire(event: string, payload: Json) {
    this.dispatch(event, payload);
  }
}

function quotaStorage(limit: number): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => {
      if (v.length > limit) throw new DOMException('quota', 'QuotaExceededError');
      items.set(k, v);
    },
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
  };
}

describe('opening the viewer', () => {
  afterEach(() => setStorageProvider(null));

  it('hands over, destroys the old window, creates it hidden on the monitor, then places it again', async () => {
    const shell = new RecordingShell();
    shell.primary = monitor(0, 0, 3840, 2160, 2) as unknown as Json;
    setPlatform(shell);
    const storage = quotaStorage(1000);
    setStorageProvider(() => storage);
    await openViewerWindow({ images: [], currentIndex: 0 });
    expect(JSON.parse(storage.getItem(StorageKey.fullscreenSession) ?? 'null')).toEqual({ images: [], currentIndex: 0 });
    expect(shell.log).toEqual([
      'emit fullscreen:session',
      'destroy {}',
      'close {}',
      'create {"url":"/?view=fullscreen","title":"Vistelo Fullscreen","x":0,"y":0,"width":1920,"height":1080,' +
        '"decorations":false,"resizable":false,"focus":false,"skipTaskbar":true,"visible":false}',
      'set_position {"x":0,"y":0}',
      'set_size {"width":1920,"height":1080}',
      'emit fullscreen:session',
    ]);
  });

  it('removes an older session the store cannot replace, and answers a ready viewer with the new one', async () => {
    const shell = new RecordingShell();
    setPlatform(shell);
    const storage = quotaStorage(100);
    setStorageProvider(() => storage);
    storage.setItem(StorageKey.fullscreenSession, '{"images":[]}');
    const big = { images: Array.from({ length: 20 }, (_, i) => ({ path: `/p/${i}.png` })), currentIndex: 3 };
    await openViewerWindow(big as unknown as Json);
    expect(storage.getItem(StorageKey.fullscreenSession)).toBeNull();
    shell.log = [];
    shell.fire(readyEvent(FULLSCREEN_VIEWER), null);
    await Promise.resolve();
    expect(shell.log).toEqual(['emit fullscreen:session']);
  });

  it('rejects and says so when the window cannot be created', async () => {
    const shell = new RecordingShell();
    shell.failCreate = true;
    setPlatform(shell);
    setStorageProvider(() => quotaStorage(1000));
    const errors: unknown[][] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => void errors.push(args);
    try {
      await expect(openViewerWindow({ images: [] })).rejects.toThrow('no display');
    } finally {
      console.error = original;
    }
    expect(errors[0]?.[0]).toBe('Failed to open Vistelo Fullscreen');
    expect(shell.log.some((line) => line.startsWith('set_position'))).toBe(false);
  });
});
