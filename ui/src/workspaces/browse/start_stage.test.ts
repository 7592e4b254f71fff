import { writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The picture named at start is painted ahead of the workspace only when the start shows it
// in Browse at once, in a window wide enough to know where the stage is; Browse's own drawing
// then takes its place.

interface Case {
  what: string;
  state: Record<string, unknown> | null;
  picture: 'decodes' | 'fails' | 'taken meanwhile';
  width: number;
  painted: boolean;
}

const ACCEPTED = { accepted_legal_revision: '2026-07-01', theme_mode: 'dark' };

const CASES: Case[] = [
  { what: 'terms accepted, picture decoded', state: ACCEPTED, picture: 'decodes', width: 1280, painted: true },
  { what: 'terms never accepted: the consent comes first', state: { theme_mode: 'dark' }, picture: 'decodes', width: 1280, painted: false },
  { what: 'terms of an older revision', state: { ...ACCEPTED, accepted_legal_revision: '2020-01-01' }, picture: 'decodes', width: 1280, painted: false },
  { what: 'no settings carried', state: null, picture: 'decodes', width: 1280, painted: false },
  { what: 'picture that fails to decode', state: ACCEPTED, picture: 'fails', width: 1280, painted: false },
  { what: 'picture Browse took meanwhile', state: ACCEPTED, picture: 'taken meanwhile', width: 1280, painted: false },
  { what: 'window too narrow to place the stage', state: ACCEPTED, picture: 'decodes', width: 0, painted: false },
];

async function start(c: Case) {
  vi.resetModules();
  const body: unknown[] = [];
  const canvas = {
    className: '',
    clientWidth: c.width,
    setAttribute: vi.fn(),
    remove: vi.fn(() => body.splice(body.indexOf(canvas), 1)),
  };
  vi.stubGlobal('document', { createElement: () => canvas, body: { append: (node: unknown) => body.push(node) } });
  vi.stubGlobal('requestAnimationFrame', (fn: () => void) => setTimeout(fn, 0));
  const image = { naturalWidth: 640, naturalHeight: 427 };
  let ahead: Promise<unknown> | null =
    c.picture === 'fails' ? Promise.reject(new Error('bad file')) : Promise.resolve(image);
  ahead.catch(() => undefined);
  if (c.picture === 'taken meanwhile') void ahead.then(() => (ahead = null));
  vi.doMock('../../services/start_answers', () => ({ startPictureAhead: () => ahead, carriedAppState: () => c.state }));
  vi.doMock('../../i18n', () => ({ locale: writable('en') }));
  const applyThemeAttribute = vi.fn();
  vi.doMock('../../theme/theme', () => ({ applyThemeAttribute }));
  const paintStage = vi.fn();
  vi.doMock('../../components/stage_paint', () => ({ paintStage }));
  const stage = await import('./start_stage');
  await stage.paintStartStage();
  return { stage, body, canvas, image, paintStage, applyThemeAttribute };
}

afterEach(() => {
  vi.unstubAllGlobals();
  for (const name of ['../../services/start_answers', '../../i18n', '../../theme/theme', '../../components/stage_paint']) vi.doUnmock(name);
});

describe('the picture painted at start', () => {
  it.each(CASES)('$what', async (c) => {
    const { stage, body, canvas, image, paintStage, applyThemeAttribute } = await start(c);
    expect(paintStage).toHaveBeenCalledTimes(c.painted ? 1 : 0);
    expect(body).toEqual(c.painted ? [canvas] : []);
    if (!c.painted) return;
    expect(paintStage).toHaveBeenCalledWith(canvas, image, expect.objectContaining({ rotationDeg: 0 }), expect.objectContaining({ zoom: 1 }));
    expect(applyThemeAttribute).toHaveBeenCalledWith('dark');
    stage.removeStartStage();
    expect(body).toEqual([]);
  });
});
