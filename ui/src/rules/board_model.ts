// The Free Compare board as data: its tiles in grid order, the two modes and the standing
// view command. Every change is a new state, so the component and the tests see the same rules.
import type { Json } from '../platform/types';
import { BOARD_LIMIT } from './board_grid';
import { NO_COMMAND, isViewAction, type ViewCommand } from './board_tile';
import type { CanvasView } from './view_model';
import { sessionMessage } from './viewer_session';

export { BOARD_LIMIT };

export type TileStatus = 'loading' | 'ready' | 'error';

export interface BoardMetadata {
  path: string;
  filename: string;
  file_size: number;
  width: number;
  height: number;
  format: string;
  color_space: string;
  modified: string;
  modified_unix_nanos: string;
  content_signature: string;
  is_symlink: boolean;
  symlink_target_path: string | null;
  created: string;
}

export interface BoardItem {
  id: string;
  source: { kind: 'local'; path: string };
  displayPath: string;
  displayUrl: string;
  filename: string;
  metadata: BoardMetadata;
  status: TileStatus;
  error: string;
  viewport: CanvasView;
}

export interface BoardState {
  items: BoardItem[];
  pickPixels: boolean;
  syncPan: boolean;
  lastFolder: string;
  command: ViewCommand;
}

export const EMPTY_BOARD: BoardState = { items: [], pickPixels: false, syncPan: false, lastFolder: '', command: NO_COMMAND };

// Only "/" separates on this platform, so `a\b.png` is one name; a trailing "/" is skipped.
export function boardFileName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const name = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  return name === '' ? path : name;
}

export function parentFolder(path: string): string {
  const index = path.lastIndexOf('/');
  if (index < 0) return '';
  return index === 0 ? '/' : path.slice(0, index);
}

export function newBoardItem(id: string, path: string): BoardItem {
  const filename = boardFileName(path);
  return {
    id,
    source: { kind: 'local', path },
    displayPath: path,
    displayUrl: '',
    filename,
    metadata: {
      path,
      filename,
      file_size: 0,
      width: 0,
      height: 0,
      format: '',
      color_space: '',
      modified: '',
      modified_unix_nanos: '',
      content_signature: '',
      is_symlink: false,
      symlink_target_path: null,
      created: '',
    },
    status: 'loading',
    error: '',
    viewport: { zoom: 1, panX: 0, panY: 0 },
  };
}

export interface AddOutcome {
  state: BoardState;
  added: BoardItem[];
  limited: boolean;
}

export function addPaths(state: BoardState, paths: readonly string[], makeId: () => string): AddOutcome {
  if (paths.length === 0) return { state, added: [], limited: false };
  const room = Math.max(0, BOARD_LIMIT - state.items.length);
  const added = paths.slice(0, room).map((path) => newBoardItem(makeId(), path));
  const first = paths[0] ?? '';
  return {
    state: { ...state, lastFolder: parentFolder(first) || state.lastFolder, items: [...state.items, ...added] },
    added,
    limited: paths.length > room,
  };
}

export function clearBoard(state: BoardState): BoardState {
  return { ...state, items: [], pickPixels: false, syncPan: false };
}

export function replacePaths(state: BoardState, paths: readonly string[], makeId: () => string): AddOutcome {
  return addPaths(clearBoard(state), paths, makeId);
}

// The tile keeps its id and place and starts over at fit.
export function replaceItem(state: BoardState, id: string, path: string): { state: BoardState; item: BoardItem | null } {
  const index = state.items.findIndex((item) => item.id === id);
  if (index < 0) return { state, item: null };
  const item = newBoardItem(id, path);
  const items = state.items.slice();
  items[index] = item;
  return { state: { ...state, items, lastFolder: parentFolder(path) || state.lastFolder }, item };
}

export function removeItem(state: BoardState, id: string): BoardState {
  return { ...state, items: state.items.filter((item) => item.id !== id) };
}

export function setSyncPan(state: BoardState, on: boolean): BoardState {
  return { ...state, syncPan: on, pickPixels: on ? false : state.pickPixels };
}

export function setPickPixels(state: BoardState, on: boolean): BoardState {
  return { ...state, pickPixels: on, syncPan: on ? false : state.syncPan };
}

// Any text but the five actions is ignored.
export function issueCommand(state: BoardState, action: unknown): BoardState {
  if (!isViewAction(action)) return state;
  return { ...state, command: { seq: state.command.seq + 1, action } };
}

export function firstImagePath(state: BoardState): string | null {
  return state.items[0]?.source.path ?? null;
}

function updateItem(state: BoardState, id: string, change: (item: BoardItem) => BoardItem): BoardState {
  let changed = false;
  const items = state.items.map((item) => {
    if (item.id !== id) return item;
    const next = change(item);
    changed ||= next !== item;
    return next;
  });
  return changed ? { ...state, items } : state;
}

const text = (value: Json | undefined): string => (typeof value === 'string' ? value : '');

type UrlOf = (path: string, signature: string) => string;

const recordOf = (identity: Json) => (identity && typeof identity === 'object' && !Array.isArray(identity) ? identity : {});

function withIdentity(item: BoardItem, identity: Json, urlOf: UrlOf): BoardItem {
  const record = recordOf(identity);
  const signature = text(record.content_signature);
  const size = record.file_size;
  const target = record.symlink_target_path;
  return {
    ...item,
    displayUrl: urlOf(item.source.path, signature),
    status: 'ready',
    metadata: {
      ...item.metadata,
      file_size: typeof size === 'number' ? size : 0,
      modified: text(record.modified),
      modified_unix_nanos: text(record.modified_unix_nanos),
      content_signature: signature,
      is_symlink: record.is_symlink === true,
      symlink_target_path: typeof target === 'string' ? target : null,
    },
  };
}

// Taken only while the tile still shows the path asked about: a replace meanwhile wins.
export function applyIdentity(state: BoardState, id: string, path: string, identity: Json, urlOf: UrlOf): BoardState {
  return updateItem(state, id, (item) =>
    item.source.path !== path || item.status !== 'loading' ? item : withIdentity(item, identity, urlOf),
  );
}

// A shown tile whose file changed since it was loaded: shown again from the file, at its place
// and view. Any other tile, or an unchanged file, stays as it is.
export function refreshIdentity(state: BoardState, id: string, path: string, identity: Json, urlOf: UrlOf): BoardState {
  const signature = text(recordOf(identity).content_signature);
  return updateItem(state, id, (item) =>
    item.source.path !== path || item.status !== 'ready' || item.metadata.content_signature === signature
      ? item
      : withIdentity(item, identity, urlOf),
  );
}

export function failItem(state: BoardState, id: string, path: string, error: string): BoardState {
  return updateItem(state, id, (item) => (item.source.path === path ? { ...item, status: 'error', error } : item));
}

export function setViewport(state: BoardState, id: string, viewport: CanvasView): BoardState {
  return updateItem(state, id, (item) => {
    const v = item.viewport;
    return v.zoom === viewport.zoom && v.panX === viewport.panX && v.panY === viewport.panY ? item : { ...item, viewport };
  });
}

// ---- full-screen hand-offs ----

export function readyItems(state: BoardState): BoardItem[] {
  return state.items.filter((item) => item.status === 'ready');
}

// The single viewer's session, opened at this tile; null when no tile is ready.
export function fullscreenSession(state: BoardState, path: string, pinMaxEdge: number): Json | null {
  const ready = readyItems(state);
  if (ready.length === 0) return null;
  const index = ready.findIndex((item) => item.source.path === path);
  const images = ready.map((item) => ({
    path: item.source.path,
    filename: item.filename,
    file_size: item.metadata.file_size,
    modified: item.metadata.modified,
    modified_unix_nanos: item.metadata.modified_unix_nanos,
    content_signature: item.metadata.content_signature,
  }));
  return sessionMessage(images, Math.max(0, index), pinMaxEdge, { simple: true });
}

export function multiFullscreenSession(state: BoardState): Json | null {
  const ready = readyItems(state);
  if (ready.length === 0) return null;
  return {
    items: ready.map((item) => ({
      id: item.id,
      path: item.source.path,
      filename: item.filename,
      content_signature: item.metadata.content_signature,
    })),
  };
}

export function newTileId(): string {
  const crypto = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  return `multi-${Date.now()}-${Math.floor(Math.random() * 0x100000000).toString(16)}`;
}
