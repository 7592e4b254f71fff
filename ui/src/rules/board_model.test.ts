import { describe, expect, it } from 'vitest';
import {
  EMPTY_BOARD,
  addPaths,
  applyIdentity,
  boardFileName,
  clearBoard,
  failItem,
  firstImagePath,
  refreshIdentity,
  fullscreenSession,
  issueCommand,
  multiFullscreenSession,
  removeItem,
  replaceItem,
  replacePaths,
  setPickPixels,
  setSyncPan,
  type BoardState,
} from './board_model';

const ids = () => {
  let n = 0;
  return () => `t${++n}`;
};
const paths = (count: number, folder = '/p') => Array.from({ length: count }, (_, i) => `${folder}/${i}.png`);
const names = (state: BoardState) => state.items.map((item) => item.filename);
const url = (path: string, sig: string) => `asset:${path}?${sig}`;

describe('board model', () => {
  it('keeps the first nine of twelve and reports the limit once; a full board adds none', () => {
    const first = addPaths(EMPTY_BOARD, paths(12), ids());
    expect(first.state.items).toHaveLength(9);
    expect(first.added.map((i) => i.source.path)).toEqual(paths(9));
    expect(first.limited).toBe(true);
    expect(first.state.lastFolder).toBe('/p');

    const again = addPaths(first.state, ['/q/x.png'], ids());
    expect(again.added).toEqual([]);
    expect(again.limited).toBe(true);
    expect(again.state.items).toHaveLength(9);

    const none = addPaths(EMPTY_BOARD, [], ids());
    expect(none.limited).toBe(false);
    expect(none.state).toBe(EMPTY_BOARD);
  });

  it('replaces a tile in place with its id and removes one moving later tiles up', () => {
    const { state } = addPaths(EMPTY_BOARD, ['/p/a.png', '/p/b.png', '/p/c.png'], ids());
    const ready = applyIdentity(state, 't2', '/p/b.png', { content_signature: 's' }, url);
    const replaced = replaceItem(ready, 't2', '/other/z.png');
    expect(replaced.state.items.map((i) => [i.id, i.filename, i.status])).toEqual([
      ['t1', 'a.png', 'loading'],
      ['t2', 'z.png', 'loading'],
      ['t3', 'c.png', 'loading'],
    ]);
    expect(replaced.state.items[1]?.viewport).toEqual({ zoom: 1, panX: 0, panY: 0 });
    expect(replaced.state.lastFolder).toBe('/other');
    expect(names(removeItem(replaced.state, 't1'))).toEqual(['z.png', 'c.png']);
  });

  it('keeps the two modes exclusive; replacePaths and clear switch both off', () => {
    const { state } = addPaths(EMPTY_BOARD, ['/p/a.png'], ids());
    const sync = setSyncPan(state, true);
    expect([sync.syncPan, sync.pickPixels]).toEqual([true, false]);
    const pick = setPickPixels(sync, true);
    expect([pick.syncPan, pick.pickPixels]).toEqual([false, true]);
    expect([setSyncPan(pick, true).pickPixels, setSyncPan(pick, false).pickPixels]).toEqual([false, true]);

    for (const after of [replacePaths(pick, ['/p/b.png'], ids()).state, clearBoard(setSyncPan(state, true))]) {
      expect([after.syncPan, after.pickPixels]).toEqual([false, false]);
    }
    expect(names(replacePaths(pick, ['/p/b.png'], ids()).state)).toEqual(['b.png']);
  });

  it('answers the first image path, null on an empty board', () => {
    expect(firstImagePath(EMPTY_BOARD)).toBeNull();
    expect(firstImagePath(addPaths(EMPTY_BOARD, ['/p/a.png', '/p/b.png'], ids()).state)).toBe('/p/a.png');
  });

  it('counts only the five view actions as commands', () => {
    let state = EMPTY_BOARD;
    for (const action of ['fit', 'bogus', null, 'actual', 42, 'center']) state = issueCommand(state, action);
    expect(state.command).toEqual({ seq: 3, action: 'center' });
  });

  it('takes an identity only while the tile still shows that path', () => {
    const { state } = addPaths(EMPTY_BOARD, ['/p/a.png'], ids());
    const identity = { content_signature: 'sig', file_size: 10, modified: 'm', modified_unix_nanos: '5', is_symlink: false };
    const moved = replaceItem(state, 't1', '/p/b.png').state;
    expect(applyIdentity(moved, 't1', '/p/a.png', identity, url).items[0]?.status).toBe('loading');
    const ready = applyIdentity(state, 't1', '/p/a.png', identity, url).items[0];
    expect(ready).toMatchObject({ status: 'ready', displayUrl: 'asset:/p/a.png?sig' });
    expect(ready?.metadata).toMatchObject({ file_size: 10, content_signature: 'sig', width: 0, height: 0 });
    expect(failItem(state, 't1', '/p/a.png', 'Failed to load a.png.').items[0]).toMatchObject({
      status: 'error',
      error: 'Failed to load a.png.',
    });
  });

  it('shows a ready tile again when its file changed, at its place and view', () => {
    let { state } = addPaths(EMPTY_BOARD, ['/p/a.png', '/p/b.png'], ids());
    state = applyIdentity(state, 't1', '/p/a.png', { content_signature: 'old', file_size: 10 }, url);
    state = { ...state, items: state.items.map((item) => ({ ...item, viewport: { zoom: 2, panX: 5, panY: 0 } })) };
    const changed = { content_signature: 'new', file_size: 20 };
    const cases: Array<[string, BoardState, string, Record<string, unknown>, string]> = [
      ['a changed file', state, '/p/a.png', changed, 'asset:/p/a.png?new'],
      ['an unchanged file', state, '/p/a.png', { content_signature: 'old', file_size: 10 }, 'asset:/p/a.png?old'],
      ['a tile replaced meanwhile', replaceItem(state, 't1', '/p/c.png').state, '/p/a.png', changed, ''],
    ];
    for (const [name, before, path, identity, shown] of cases) {
      const after = refreshIdentity(before, 't1', path, identity as never, url);
      expect(after.items[0]?.displayUrl, name).toBe(shown);
      if (shown === 'asset:/p/a.png?new') {
        expect(after.items[0]).toMatchObject({ status: 'ready', viewport: { zoom: 2, panX: 5 }, metadata: { file_size: 20 } });
      } else {
        expect(after, name).toBe(before);
      }
    }
    // A tile still loading takes its identity from its own load, not from a recheck.
    expect(refreshIdentity(state, 't2', '/p/b.png', changed as never, url)).toBe(state);
  });

  it.each([
    ['/p/a.png', 'a.png'],
    ['/p/a\\b.png', 'a\\b.png'],
    ['/p/dir/', 'dir'],
    ['/', '/'],
  ])('names %s as %s', (path, name) => {
    expect(boardFileName(path)).toBe(name);
  });

  it('hands the viewers the ready tiles only, opened at the pressed tile', () => {
    let { state } = addPaths(EMPTY_BOARD, ['/p/a.png', '/p/b.png', '/p/c.png'], ids());
    expect(fullscreenSession(state, '/p/a.png', 1200)).toBeNull();
    expect(multiFullscreenSession(state)).toBeNull();
    state = applyIdentity(state, 't1', '/p/a.png', { content_signature: 'sa' }, url);
    state = applyIdentity(state, 't3', '/p/c.png', { content_signature: 'sc' }, url);
    const single = fullscreenSession(state, '/p/c.png', 1200) as Record<string, unknown>;
    expect(single).toMatchObject({ currentIndex: 1, mode: 'manual', simple: true, pinMaxEdge: 1200, interval: 3 });
    expect((single.images as Array<{ path: string }>).map((i) => i.path)).toEqual(['/p/a.png', '/p/c.png']);
    expect(multiFullscreenSession(state)).toEqual({
      items: [
        { id: 't1', path: '/p/a.png', filename: 'a.png', content_signature: 'sa' },
        { id: 't3', path: '/p/c.png', filename: 'c.png', content_signature: 'sc' },
      ],
    });
  });
});
