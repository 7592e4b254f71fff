// The main window's code is a chunk of its own, so the other windows' pages never evaluate it.
// The page starts the import as soon as it knows it is the main window, before it mounts.
let loading: Promise<typeof import('./MainWindow.svelte')> | null = null;

export function loadMainWindow(): Promise<typeof import('./MainWindow.svelte')> {
  loading ??= import('./MainWindow.svelte');
  return loading;
}
