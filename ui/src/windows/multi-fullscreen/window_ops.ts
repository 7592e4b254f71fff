// The viewer's calls on its own window. Full screen and cursor visibility are used when the
// shell offers them; the opener already sized the window to the monitor.
import { platform, ShellOp } from '../../platform';

const optional = (key: string): string | undefined => (ShellOp as Readonly<Record<string, string | undefined>>)[key];

function call(op: string | undefined, extra: Record<string, unknown> = {}): Promise<unknown> {
  if (!op) return Promise.resolve(null);
  return platform().invoke(op, { label: platform().currentLabel(), ...extra });
}

export const viewerWindow = {
  show: () => call(ShellOp.windowShow),
  focus: () => call(ShellOp.windowSetFocus),
  setFullscreen: (fullscreen: boolean) => call(optional('windowSetFullscreen'), { fullscreen }),
  setCursorVisible: (visible: boolean) => call(optional('windowSetCursorVisible'), { visible }),
  close: () => call(ShellOp.windowClose),
};
