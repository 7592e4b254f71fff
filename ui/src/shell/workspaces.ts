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
  addPaths(paths: string[]): Promise<void> | void;
  replacePaths(paths: string[]): Promise<void> | void;
  setSyncPan?(on: boolean): Promise<void> | void;
  applyView?(view: string): Promise<void> | void;
  firstImagePath?(): string | null;
}
export interface WorkspaceHandles {
  browse: BrowseHandle | null;
  compare: CompareHandle | null;
  multi: MultiHandle | null;
}

// Runs one automation request and writes its acknowledgement; registered by the executor.
export type AutomationExecutor = (request: Json) => Promise<void>;
