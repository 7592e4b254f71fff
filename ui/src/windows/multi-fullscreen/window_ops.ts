// The viewer's calls on its own window.
import { platform, ShellOp } from '../../platform';

function call(op: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  return platform().invoke(op, { label: platform().currentLabel(), ...extra });
}

export const viewerWindow = {
  show: () => call(ShellOp.windowShow),
  focus: () => call(ShellOp.windowSetFocus),
  setFullscreen: (fullscreen: boolean) => call(ShellOp.windowSetFullscreen, { fullscreen }),
  setCursorVisible: (visible: boolean) => call(ShellOp.windowSetCursorVisible, { visible }),
  close: () => call(ShellOp.windowClose),
};
