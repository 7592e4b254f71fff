import type { Json } from '../platform';

// Handles the workspaces register once they are mounted; absent until they exist.
export interface BrowseHandle {
  openPath(path: string): Promise<void> | void;
  openFolderPath(path: string): Promise<void> | void;
  pinCurrentView?(): Promise<Json> | Json;
}
export type Side = 'A' | 'B';
export interface CompareHandle {
  openPathInSide(path: string, side: Side): Promise<void> | void;
  openFolderInSide(path: string, side: Side): Promise<void> | void;
}
export interface MultiHandle {
  addPaths(paths: string[]): Promise<void> | void;
  replacePaths(paths: string[]): Promise<void> | void;
}
export interface WorkspaceHandles {
  browse: BrowseHandle | null;
  compare: CompareHandle | null;
  multi: MultiHandle | null;
}

// Runs one automation request and writes its acknowledgement; registered by the executor.
export type AutomationExecutor = (request: Json) => Promise<void>;
