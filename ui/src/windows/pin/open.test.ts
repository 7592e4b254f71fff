import { describe, expect, it, vi } from 'vitest';
import type { Json, MonitorInfo } from '../../platform';
import { PinWindowOpener, type OpenerDeps } from './open';

const MONITOR: MonitorInfo = {
  name: 'm', x: 0, y: 0, width: 3200, height: 2000, scaleFactor: 2, primary: true,
  workArea: { x: 0, y: 40, width: 3200, height: 1960 },
};

function fakes(
  overrides: { windows?: string[]; failCreate?: boolean; failSave?: boolean; failStrip?: boolean; metadata?: Json } = {},
) {
  const log: string[] = [];
  const stored = new Map<string, string>();
  const later: Array<() => void> = [];
  const deps: OpenerDeps = {
    platform: {
      invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
        log.push(`${cmd} ${JSON.stringify(args)}`);
        if (cmd === 'shell:window|create' && overrides.failCreate) throw new Error('no display');
        return null;
      }),
      emitTo: vi.fn(async (label: string, event: string) => void log.push(`emit ${label} ${event}`)),
      windows: async () => (overrides.windows ?? []).map((label) => ({ label, visible: true })),
      monitors: async () => [MONITOR],
    },
    commands: {
      savePinSnapshot: vi.fn(async (pinId: string) => {
        log.push(`save ${pinId}`);
        if (overrides.failSave) throw new Error('disk full');
        return `/cache/pins/${pinId}.png`;
      }),
      getMetadata: vi.fn(async () => overrides.metadata ?? ({ width: 2000, height: 1000 } as Json)),
      focusAppProcess: vi.fn(async () => {
        log.push('focus_app_process');
        return null;
      }),
      createPinControlsWindow: vi.fn(async () => {
        log.push('create_pin_controls_window');
        if (overrides.failStrip) throw new Error('strip refused');
        return null;
      }),
    },
    writeItem: (key, value) => {
      log.push(`store ${key}`);
      stored.set(key, value);
      return true;
    },
    now: () => 1_700_000_000_000,
    random: () => 0.5,
    after: (_ms, work) => void later.push(work),
    copyRegion: (_canvas, region) => ({ dataUrl: 'data:image/png;base64,AAAA', width: region.width * 2, height: region.height * 2 }),
  };
  return { deps, log, stored, later };
}

const canvas = { clientWidth: 800, clientHeight: 600, width: 1600, height: 1200 } as unknown as HTMLCanvasElement;
const id = `${(1_700_000_000_000).toString(36)}-iiiiii`;

describe('pin opening routine', () => {
  it('saves the visible region, stores the session, opens the window hidden, then places and shows it', async () => {
    const { deps, log, stored, later } = fakes({ windows: [`pin-${id}`] });
    const session = (await new PinWindowOpener(deps).pinSnapshot({
      sourceCanvas: canvas,
      displayRect: { x: 700, y: -100, width: 400, height: 300 },
      sourceKind: 'single',
      sourceTitle: 'a.png',
      options: { position: 'top-left', opacity: 0.5 },
    })) as Record<string, Json>;
    expect(session).toMatchObject({
      pinId: id, snapshotPath: `/cache/pins/${id}.png`, capturedCssWidth: 100, capturedCssHeight: 200,
      snapshotPixelWidth: 200, snapshotPixelHeight: 400, initialWidth: 100, initialHeight: 200,
      initialOpacity: 0.5, alwaysOnTop: true, focus: true, sourceKind: 'single', sourceTitle: 'a.png',
    });
    expect(JSON.parse(stored.get(`vistelo.pin.session.${id}`) ?? 'null')).toEqual(session);
    const steps = log.map((line) => line.split(' {')[0]);
    expect(steps).toEqual([
      `save ${id}`,
      'shell:window|destroy',
      `store vistelo.pin.session.${id}`,
      'shell:window|create',
      'shell:window|set_always_on_top',
      'shell:window|set_visible_on_all_workspaces',
      'shell:window|set_position',
      'shell:window|show',
      'shell:window|set_focus',
      'focus_app_process',
      `emit pin-${id} pin:session`,
    ]);
    const create = JSON.parse(log.find((line) => line.startsWith('shell:window|create'))!.slice('shell:window|create '.length));
    expect(create).toMatchObject({ label: `pin-${id}`, url: `/?view=pin&id=${id}`, visible: false, decorations: false, maxWidth: 1552, maxHeight: 932, minWidth: 96 });
    expect(log).toContain(`shell:window|set_position {"label":"pin-${id}","x":24,"y":44}`);
    expect(later).toHaveLength(1);
    later[0]!();
    expect(deps.commands.createPinControlsWindow).toHaveBeenCalledWith({ pinId: id, controlsMode: 'full', alwaysOnTop: true });
  });

  it.each([
    ['the image is outside the canvas', canvas, { x: 900, y: 0, width: 100, height: 100 }],
    ['the canvas has no backing store', { ...canvas, width: 0 }, { x: 0, y: 0, width: 100, height: 100 }],
  ])('pins nothing when %s', async (_name, sourceCanvas, displayRect) => {
    const { deps, log } = fakes();
    const opened = await new PinWindowOpener(deps).pinSnapshot({
      sourceCanvas: sourceCanvas as HTMLCanvasElement, displayRect, sourceKind: 'single', sourceTitle: '', options: {},
    });
    expect(opened).toBeNull();
    expect(log).toEqual([]);
  });

  it.each([
    ['a failing save stores and opens nothing', { failSave: true }, 'disk full', [`save ${id}`]],
    ['a failing creation fails the routine', { failCreate: true }, 'no display', [`save ${id}`, `store vistelo.pin.session.${id}`, 'shell:window|create']],
  ])('%s', async (_name, overrides, error, steps) => {
    const { deps, log, later } = fakes(overrides);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(new PinWindowOpener(deps).pinSnapshot({
      sourceCanvas: canvas, displayRect: { x: 0, y: 0, width: 100, height: 100 }, sourceKind: 'single', sourceTitle: '', options: {},
    })).rejects.toThrow(error);
    expect(log.map((line) => line.split(' {')[0])).toEqual(steps);
    expect(later).toEqual([]);
  });

  it('pins an image file as itself, at its pixel size, and keeps the pin when the strip fails', async () => {
    const { deps, log, later } = fakes({ failStrip: true });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const session = await new PinWindowOpener(deps).pinImage('/photos/b.png', 'b.png', 'free-compare', { focus: false });
    expect(session).toMatchObject({
      snapshotPath: '/photos/b.png', capturedCssWidth: 2000, snapshotPixelHeight: 1000, initialWidth: 480, initialHeight: 240, focus: false,
    });
    expect(log.some((line) => line.startsWith('shell:window|set_focus'))).toBe(false);
    later[0]!();
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith('Failed to create pin controls window', expect.any(Error)));
  });

  // The metadata's size is the stored grid; the pin takes the picture as shown.
  it.each([
    ['upright', 1, 480, 320],
    ['mirrored', 2, 480, 320],
    ['upside down', 3, 480, 320],
    ['turned right', 6, 320, 480],
    ['turned left', 8, 320, 480],
    ['transposed', 5, 320, 480],
    ['with no orientation', undefined, 480, 320],
  ] as const)('pins a photo stored 600 x 400 %s at its shown shape', async (_name, orientation, width, height) => {
    const { deps } = fakes({ metadata: { width: 600, height: 400, ...(orientation ? { orientation } : {}) } });
    const session = await new PinWindowOpener(deps).pinImage('/photos/p.jpg', 'p.jpg', 'free-compare', {});
    expect(session).toMatchObject({
      initialWidth: width, initialHeight: height, capturedCssWidth: width === 480 ? 600 : 400, capturedCssHeight: height === 480 ? 600 : 400,
    });
  });
});
