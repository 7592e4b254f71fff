import type { Json, PlatformKind } from '../platform/types';
import {
  commandOf,
  compareDisplayMode,
  errorMessage,
  failureResult,
  joinSelect,
  pinOptions,
  successResult,
  textField,
  type AutomationRequest,
  type AutomationResult,
  type PinOptions,
} from '../rules/automation';
import type { Tab } from '../rules/settings';
import { BOARD_LIMIT } from '../rules/board_grid';
import { type AutomationExecutor, type PinOutcome, type WorkspaceHandles, waitForWorkspace } from '../shell/workspaces';

export interface ExecutorClock {
  setTimeout(fn: () => void, ms: number): unknown;
}

// Opens a pin window for one image file (the pin pages' routine); answers what it came to.
export type ImagePinRoutine = (
  path: string,
  title: string,
  sourceKind: string,
  options: PinOptions,
) => Promise<PinOutcome>;

export interface ExecutorDeps {
  workspaces: WorkspaceHandles;
  activeTab: () => Tab;
  switchTab: (tab: Tab) => void;
  booted: () => boolean;
  tick: () => Promise<void>;
  clock: ExecutorClock;
  kind: PlatformKind;
  pinMaxEdge: () => number;
  // Main window operations; each failure is the caller's to ignore.
  raiseMain: () => Promise<void>;
  hideMain: () => Promise<void>;
  completeAutomationRequest: (ackPath: string, result: AutomationResult) => Promise<unknown>;
  listImagesInFolders: (folders: string[], limit: number) => Promise<unknown>;
  focusAppProcess: () => Promise<unknown>;
  pinImage: ImagePinRoutine;
  log?: (message: string, detail?: unknown) => void;
}

const NAMES = { browse: 'Browse', compare: 'Folder Compare', multi: 'Free Compare' } as const;

class RequestFailure extends Error {
  constructor(
    message: string,
    readonly errorCode: string,
    readonly warnings: string[] = [],
  ) {
    super(message);
  }
}

// One line per image the board had no room for, so a script learns what it lacks and why.
export function boardLeftOutWarnings(left: readonly string[]): string[] {
  return left.map((path) => `Not added: ${path} (Free Compare holds at most ${BOARD_LIMIT} images).`);
}

function fileName(path: string, kind: PlatformKind): string {
  let index = -1;
  for (let i = path.length - 1; i >= 0; i -= 1) {
    const ch = path.charAt(i);
    if (ch === '/' || (kind === 'windows' && ch === '\\')) {
      index = i;
      break;
    }
  }
  return path.slice(index + 1);
}

function count(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function asOutcome(value: unknown): PinOutcome {
  if (value && typeof value === 'object' && 'ok' in value) {
    const outcome = value as { ok: unknown; pinId?: unknown; reason?: unknown };
    if (outcome.ok === true && typeof outcome.pinId === 'string') return { ok: true, pinId: outcome.pinId };
    if (outcome.ok === false) {
      return { ok: false, reason: typeof outcome.reason === 'string' ? outcome.reason : 'No visible image content to pin.' };
    }
  }
  return { ok: false, reason: 'No visible image content to pin.' };
}

// The main window's executor of queued automation requests: one request at a time, each
// acknowledged before the next.
export function createAutomationExecutor(deps: ExecutorDeps): AutomationExecutor {
  const log = deps.log ?? ((message: string, detail?: unknown) => console.info(message, detail));

  async function waitFor<K extends keyof WorkspaceHandles>(key: K): Promise<NonNullable<WorkspaceHandles[K]>> {
    const handle = await waitForWorkspace(deps.workspaces, key, deps);
    if (handle) return handle;
    throw new Error(`${NAMES[key]} workspace is not ready`);
  }

  // A workspace that is mounted but has not grown the method yet is not ready either.
  function method<T>(fn: T | undefined, key: keyof WorkspaceHandles): T {
    if (fn === undefined) throw new Error(`${NAMES[key]} workspace is not ready`);
    return fn;
  }

  async function afterPin(options: PinOptions): Promise<void> {
    await deps.hideMain();
    if (options.focus) await deps.focusAppProcess().catch(() => undefined);
  }

  function pinOutcomeOrThrow(outcome: PinOutcome): string {
    if (!outcome.ok) throw new RequestFailure(outcome.reason, 'pin_failed');
    return outcome.pinId;
  }

  async function runPin(request: AutomationRequest): Promise<AutomationResult> {
    const source = textField(request, 'source');
    const options = pinOptions(request, deps.pinMaxEdge());
    if (source === 'compare-a' || source === 'compare-b' || source === 'compare-result') {
      deps.switchTab('compare');
      const compare = await waitFor('compare');
      const pin = method(compare.pinCurrentSource, 'compare').bind(compare);
      pinOutcomeOrThrow(asOutcome(await pin(source, options)));
      await afterPin(options);
      return successResult(request, 'Pinned current Vistelo compare view.', { source });
    }
    if (source === 'free-compare') {
      deps.switchTab('multi');
      const multi = await waitFor('multi');
      const first = method(multi.firstImagePath, 'multi').call(multi);
      if (!first) throw new Error('Free Compare has no image to pin');
      const pinId = pinOutcomeOrThrow(
        asOutcome(await deps.pinImage(first, fileName(first, deps.kind), 'free-compare', options)),
      );
      await afterPin(options);
      return successResult(request, 'Pinned current Vistelo Free Compare image.', {
        source,
        image: first,
        pin_id: pinId,
      });
    }
    deps.switchTab('single');
    const browse = await waitFor('browse');
    const pin = method(browse.pinCurrentView, 'browse').bind(browse);
    pinOutcomeOrThrow(asOutcome(await pin(options)));
    await afterPin(options);
    return successResult(request, 'Pinned the current Vistelo view.', { source: source ?? 'browse' });
  }

  async function runShow(request: AutomationRequest): Promise<AutomationResult> {
    const image = textField(request, 'image');
    const folder = textField(request, 'folder');
    const view = textField(request, 'view') ?? 'fit';
    if (image !== null) {
      deps.switchTab('multi');
      const multi = await waitFor('multi');
      const applyView = method(multi.applyView, 'multi').bind(multi);
      await multi.replacePaths([image]);
      await applyView(view);
      await deps.raiseMain();
      return successResult(request, 'Opened Vistelo Free Compare.', {
        active_tab: deps.activeTab(),
        image,
        images_count: 1,
      });
    }
    if (folder !== null) {
      deps.switchTab('single');
      const browse = await waitFor('browse');
      const select = textField(request, 'select');
      if (select !== null) await browse.openPath(joinSelect(folder, select, deps.kind));
      else await browse.openFolderPath(folder);
      await deps.raiseMain();
      return successResult(request, 'Opened Vistelo Browse.', { active_tab: deps.activeTab(), image: null, folder });
    }
    throw new Error('show request has no image or folder');
  }

  async function runCompare(request: AutomationRequest): Promise<AutomationResult> {
    const a = textField(request, 'a_path') ?? '';
    const b = textField(request, 'b_path') ?? '';
    const mode = textField(request, 'mode');
    deps.switchTab('compare');
    const compare = await waitFor('compare');
    await method(compare.openTemporaryPair, 'compare').call(compare, a, b, compareDisplayMode(mode));
    await deps.raiseMain();
    return successResult(request, 'Opened Vistelo Folder Compare pair.', {
      active_tab: deps.activeTab(),
      a_path: a,
      b_path: b,
      mode,
    });
  }

  async function runDirCompare(request: AutomationRequest): Promise<AutomationResult> {
    const a = textField(request, 'a_dir') ?? '';
    const b = textField(request, 'b_dir') ?? '';
    const mode = textField(request, 'mode');
    deps.switchTab('compare');
    const compare = await waitFor('compare');
    const open = method(compare.openDirectoriesForAutomation, 'compare');
    const counts = await open.call(compare, a, b, compareDisplayMode(mode));
    await deps.raiseMain();
    return successResult(request, 'Opened Vistelo Folder Compare directories.', {
      active_tab: deps.activeTab(),
      folder_a: a,
      folder_b: b,
      images_a_count: count(counts?.imagesA),
      images_b_count: count(counts?.imagesB),
      mode,
    });
  }

  async function runBoard(request: AutomationRequest): Promise<AutomationResult> {
    const images = Array.isArray(request.images)
      ? request.images.filter((p): p is string => typeof p === 'string')
      : [];
    const folder = textField(request, 'folder');
    const limit = typeof request.limit === 'number' ? request.limit : 9;
    deps.switchTab('multi');
    const multi = await waitFor('multi');
    const applyView = method(multi.applyView, 'multi').bind(multi);
    let paths: string[] = images;
    if (paths.length === 0 && folder !== null) {
      try {
        const listed = await deps.listImagesInFolders([folder], limit);
        paths = Array.isArray(listed) ? listed.filter((p): p is string => typeof p === 'string') : [];
      } catch {
        paths = [];
      }
    }
    const left = (request.replace === true ? await multi.replacePaths(paths) : await multi.addPaths(paths)) ?? [];
    if (typeof request.sync_pan === 'boolean') await method(multi.setSyncPan, 'multi').call(multi, request.sync_pan);
    await applyView(textField(request, 'view') ?? 'fit');
    await deps.raiseMain();
    const warnings = boardLeftOutWarnings(left);
    if (paths.length > 0 && left.length >= paths.length) {
      throw new RequestFailure(
        `No image was added: Free Compare already holds ${BOARD_LIMIT} images.`,
        'frontend_error',
        warnings,
      );
    }
    return successResult(
      request,
      'Opened Vistelo Free Compare.',
      { active_tab: deps.activeTab(), images_count: paths.length, folder },
      warnings,
    );
  }

  async function perform(request: AutomationRequest): Promise<AutomationResult> {
    switch (commandOf(request)) {
      case 'show':
        return runShow(request);
      case 'compare':
        return runCompare(request);
      case 'dir-compare':
        return runDirCompare(request);
      case 'board':
        return runBoard(request);
      case 'pin':
        return runPin(request);
      case 'snapshot':
        await deps.raiseMain();
        return successResult(
          request,
          'Accepted Vistelo snapshot request.',
          { active_tab: deps.activeTab(), workspace: textField(request, 'workspace') },
          ['Snapshot visual export is not implemented yet.'],
        );
      default:
        throw new Error(`unsupported automation command: ${commandOf(request)}`);
    }
  }

  return async (raw: Json): Promise<void> => {
    const request: AutomationRequest = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
    log('[automation] request start', request);
    if (!deps.booted()) await deps.tick();
    // Raised while the request is carried out, not first: each step of the raise waits on a
    // round trip, which a page still building its workspace answers late.
    const raised = commandOf(request) !== 'pin' ? deps.raiseMain() : null;
    let result: AutomationResult;
    try {
      result = await perform(request);
      log('[automation] request complete', result);
    } catch (thrown) {
      const failure = thrown instanceof RequestFailure ? thrown : null;
      result = failureResult(request, errorMessage(thrown), deps.activeTab(), failure?.errorCode, failure?.warnings);
      log('[automation] request failed', result);
    }
    await raised;
    const ackPath = textField(request, 'ack_path');
    if (ackPath) {
      try {
        await deps.completeAutomationRequest(ackPath, result);
      } catch (error) {
        log('[automation] failed to write ACK', { command: result.command, error: errorMessage(error) });
      }
    }
  };
}
