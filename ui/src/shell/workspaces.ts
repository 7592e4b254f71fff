import type { Json } from '../platform';
import type { PinOptions } from '../rules/automation';

// What a pin attempt came to: the new pin's id, or why nothing was pinned ("No visible image
// content to pin." or the error).
export type PinOutcome = { ok: true; pinId: string } | { ok: false; reason: string };

// The pin placement an automation request asks for.
export type WorkspacePinOptions = PinOptions;

// Handles the workspaces register once they are mounted; absent until they exist. The
// methods only automation uses are optional until their workspace provides them.
export interface BrowseHandle {
  openPath(path: string): Promise<void> | void;
  openFolderPath(path: string): Promise<void> | void;
  pinCurrentView?(options?: WorkspacePinOptions): Promise<PinOutcome | Json> | PinOutcome | Json;
  // Resolves once no picture is loading.
  pictureSettled?(): Promise<void>;
}
export type Side = 'A' | 'B';
export interface DirectoryCounts {
  imagesA: number | unknown[];
  imagesB: number | unknown[];
}
export interface CompareHandle {
  openPathInSide(path: string, side: Side): Promise<void> | void;
  openFolderInSide(path: string, side: Side): Promise<unknown[] | void> | void;
  openTemporaryPair?(a: string, b: string, mode: string): Promise<void> | void;
  openDirectoriesForAutomation?(a: string, b: string, mode: string): Promise<DirectoryCounts> | DirectoryCounts;
  // Resolves to what happened and never rejects, so a pin that was not made is not reported done.
  pinCurrentSource?(source: string, options: WorkspacePinOptions): Promise<PinOutcome> | PinOutcome;
  setCompareMode?(mode: string): void;
}
export interface MultiHandle {
  // Each answers the paths left out for want of room on the board.
  addPaths(paths: string[]): Promise<string[] | void> | string[] | void;
  replacePaths(paths: string[]): Promise<string[] | void> | string[] | void;
  setSyncPan?(on: boolean): Promise<void> | void;
  applyView?(view: string): Promise<void> | void;
  firstImagePath?(): string | null;
}
export interface WorkspaceHandles {
  browse: BrowseHandle | null;
  compare: CompareHandle | null;
  multi: MultiHandle | null;
}

// The handles, with a wake-up for whoever waits for one: Folder Compare and Free Compare come
// with the chunk that loads after the first picture, so theirs may register a moment after their
// tab was chosen.
export class WorkspaceRegistry implements WorkspaceHandles {
  browse: BrowseHandle | null = null;
  compare: CompareHandle | null = null;
  multi: MultiHandle | null = null;
  private readonly wakers = new Set<() => void>();

  register<K extends keyof WorkspaceHandles>(key: K, handle: WorkspaceHandles[K]): void {
    (this as WorkspaceHandles)[key] = handle;
    for (const wake of [...this.wakers]) wake();
  }

  // Calls `wake` on every registration until the returned function is called.
  onChange(wake: () => void): () => void {
    this.wakers.add(wake);
    return () => this.wakers.delete(wake);
  }
}

const WAIT_ATTEMPTS = 20;
const WAIT_STEP_MS = 16;

// Up to 20 attempts, each one interface update and then 16 ms or a registration, whichever comes
// first, until the workspace's handle exists; null when it never did.
export async function waitForWorkspace<K extends keyof WorkspaceHandles>(
  handles: WorkspaceHandles | WorkspaceRegistry,
  key: K,
  deps: { tick: () => Promise<void>; clock: { setTimeout(fn: () => void, ms: number): unknown } },
): Promise<NonNullable<WorkspaceHandles[K]> | null> {
  const handle = () => handles[key] as NonNullable<WorkspaceHandles[K]> | null;
  for (let attempt = 0; attempt < WAIT_ATTEMPTS; attempt += 1) {
    if (handle()) break;
    // A workspace not mounted yet mounts on the interface update after its tab was chosen.
    await deps.tick();
    if (handle()) break;
    // The step or a registration, whichever comes first; the other is let go.
    await new Promise<void>((resolve) => {
      const done = () => {
        stop();
        resolve();
      };
      const stop = handles instanceof WorkspaceRegistry ? handles.onChange(done) : () => undefined;
      deps.clock.setTimeout(done, WAIT_STEP_MS);
    });
  }
  return handle();
}

// Runs one automation request and writes its acknowledgement; registered by the executor.
export type AutomationExecutor = (request: Json) => Promise<void>;
