import type { Json } from '../platform';
import { commands } from '../services/commands';

// The main window's code is a chunk of its own, so the other windows' pages never evaluate it.
// The page starts the import as soon as it knows it is the main window, before it mounts.
let loading: Promise<typeof import('./MainWindow.svelte')> | null = null;

export function loadMainWindow(): Promise<typeof import('./MainWindow.svelte')> {
  loading ??= import('./MainWindow.svelte');
  return loading;
}

// The settings are asked for at the same moment, so their answer travels while the chunk loads
// and mounts; the shell's start-up takes this one answer instead of asking again.
let startupState: Promise<Record<string, Json>> | null = null;

export function askStartupState(): void {
  startupState ??= commands.loadAppState();
  startupState.catch(() => undefined);
}

export function takeStartupState(): Promise<Record<string, Json>> | null {
  const state = startupState;
  startupState = null;
  return state;
}
