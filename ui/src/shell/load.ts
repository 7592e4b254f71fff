import type { Component } from 'svelte';
import type { Json } from '../platform';
import type { View } from '../rules/routing';
import { commands } from '../services/commands';

// Each window's code is a chunk of its own, so a page evaluates only its window's. The page
// starts the import as soon as it knows its view, while its language table loads.
const viewModules: Record<View, () => Promise<{ default: Component }>> = {
  main: () => import('./MainWindow.svelte'),
  fullscreen: () => import('../windows/fullscreen/FullscreenViewer.svelte'),
  'multi-fullscreen': () => import('../windows/multi-fullscreen/MultiFullscreen.svelte'),
  pin: () => import('../windows/pin/PinWindow.svelte'),
  'pin-controls': () => import('../windows/pin-controls/PinControls.svelte'),
};
const loading = new Map<View, Promise<{ default: Component }>>();

export function loadView(view: View): Promise<{ default: Component }> {
  let module = loading.get(view);
  if (!module) {
    module = viewModules[view]();
    loading.set(view, module);
  }
  return module;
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
