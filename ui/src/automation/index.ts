import { get } from 'svelte/store';
import { ShellOp, type Platform } from '../platform';
import type { Commands } from '../services/commands';
import type { MainShellController } from '../shell/controller';
import { pinMaxEdge } from '../stores/settings';
import { pinIdOf, pinOpener } from '../windows/pin/opener';
import { createAutomationExecutor, type ExecutorClock, type ImagePinRoutine } from './executor';

export { createAutomationExecutor } from './executor';

export interface MainExecutorDeps {
  commands: Pick<Commands, 'completeAutomationRequest' | 'listImagesInFolders' | 'focusAppProcess'>;
  platform: Pick<Platform, 'invoke' | 'currentLabel' | 'kind'>;
  clock: ExecutorClock;
  tick: () => Promise<void>;
  pinImage?: ImagePinRoutine;
}

// The pin pages' image routine; its errors (the core's answer to "get_metadata") fail the request.
const pinImageWindow: ImagePinRoutine = async (path, title, sourceKind, options) => {
  const session = await pinOpener().pinImage(path, title, sourceKind, options);
  return { ok: true, pinId: pinIdOf(session) ?? '' };
};

// The executor of the main window, on the controller's workspaces and tabs.
export function installAutomationExecutor(controller: MainShellController, deps: MainExecutorDeps): void {
  const windowOps = async (ops: string[]) => {
    const label = deps.platform.currentLabel();
    for (const op of ops) {
      try {
        await deps.platform.invoke(op, { label });
      } catch {
        // a window operation that fails is skipped
      }
    }
  };
  controller.automationExecutor = createAutomationExecutor({
    workspaces: controller.workspaces,
    activeTab: () => get(controller.activeTab),
    switchTab: (tab) => controller.switchTab(tab),
    booted: () => get(controller.booted),
    tick: deps.tick,
    clock: deps.clock,
    kind: deps.platform.kind,
    pinMaxEdge: () => get(pinMaxEdge),
    raiseMain: () => windowOps([ShellOp.windowUnminimize, ShellOp.windowShow, ShellOp.windowSetFocus]),
    hideMain: () => windowOps([ShellOp.windowHide]),
    completeAutomationRequest: (ackPath, result) => deps.commands.completeAutomationRequest(ackPath, result),
    listImagesInFolders: (folders, limit) => deps.commands.listImagesInFolders(folders, limit),
    focusAppProcess: () => deps.commands.focusAppProcess(),
    pinImage: deps.pinImage ?? pinImageWindow,
  });
}
