// Ten (or `count`) pins opened in the real program through the page's bridge, as the core opens
// its own: a 1280x800 grey picture, one session file a pin, the pin window and its strip.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pngBytes } from '../../tests/e2e/common/png.mjs';
import { bridgeCall } from '../../tests/e2e/webdriver/harness.mjs';

export const pinIds = (count) => Array.from({ length: count }, (_, i) => `bench${i}`);

// One bridge call whose failure ends the benchmark.
export async function call(app, cmd, args) {
  const answer = await bridgeCall(app.driver, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

export async function openPins(app, folders, count, { configure = false } = {}) {
  const image = join(folders.root, 'pin.png');
  await writeFile(image, pngBytes(1280, 800, () => [128, 128, 128]));
  await mkdir(join(folders.visteloCache, 'pin-sessions'), { recursive: true });
  for (const [i, id] of pinIds(count).entries()) {
    await writeFile(join(folders.visteloCache, 'pin-sessions', `${id}.json`), JSON.stringify({
      pinId: id, snapshotPath: image, sourceKind: 'single', sourceTitle: 'pin.png', initialWidth: 320,
      initialHeight: 200, capturedCssWidth: 1280, capturedCssHeight: 800, snapshotPixelWidth: 1280,
      snapshotPixelHeight: 800, initialOpacity: 1.0, alwaysOnTop: true, focus: false, createdAt: Date.now(),
    }));
    await call(app, 'shell:window|create', {
      label: `pin-${id}`, url: `/?view=pin&id=${id}`, title: `Vistelo Pin ${id}`, width: 320, height: 200,
      x: 40 + (i % 4) * 360, y: 40 + Math.floor(i / 4) * 300, decorations: false, alwaysOnTop: true,
      skipTaskbar: true, focus: false,
    });
    if (configure) await call(app, 'configure_pin_content_window', { pinId: id });
    await call(app, 'create_pin_controls_window', { pinId: id, controlsMode: 'full', alwaysOnTop: true });
  }
}
