import { platform, type OpenDialogOptions } from '../platform';
import { commands } from './commands';
import { tooltip } from './tooltip';

export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'tiff', 'tif', 'webp', 'heic', 'heif', 'ico'];
const imageFilter = [{ name: 'Images', extensions: IMAGE_EXTENSIONS }];

async function runDialog(label: string, options: OpenDialogOptions): Promise<string[] | null> {
  tooltip.hideNow();
  const started = performance.now();
  let answer: string | string[] | null;
  try {
    answer = await platform().openDialog(options);
  } finally {
    tooltip.hideNow();
    console.debug(`[perf] ${label} ${(performance.now() - started).toFixed(1)}ms`);
  }
  if (answer === null) return null;
  const paths = Array.isArray(answer) ? answer : [answer];
  for (const path of paths) {
    try {
      await commands.registerSecurityScopedPath(path);
    } catch {
      console.debug('security-scoped bookmark registration skipped');
    }
  }
  return paths;
}

export async function chooseFolder(startFolder?: string): Promise<string | null> {
  const paths = await runDialog('folder dialog', {
    directory: true,
    multiple: false,
    ...(startFolder ? { defaultPath: startFolder } : {}),
  });
  return paths?.[0] ?? null;
}

export async function chooseImage(): Promise<string | null> {
  const paths = await runDialog('file dialog', { directory: false, multiple: false, filters: imageFilter });
  return paths?.[0] ?? null;
}

export async function chooseImages(startFolder?: string): Promise<string[]> {
  const paths = await runDialog('multi-image file dialog', {
    directory: false,
    multiple: true,
    filters: imageFilter,
    ...(startFolder ? { defaultPath: startFolder } : {}),
  });
  return paths ?? [];
}
