// The asset scheme's screen-sized answer as the page reads it in the real program: a picture
// larger than the asked box comes reduced, the whole picture's size in two headers the page
// may read from its own origin; a picture inside the box, or a malformed box, gets the file.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { halves, pngBytes } from '../common/png.mjs';
import { appPerSuite, repoRoot } from './harness.mjs';

const T = { timeout: 60000 };
const names = JSON.parse(await readFile(join(repoRoot, 'ui/src/platform/asset_rendition.json'), 'utf8'));

describe('screen-sized pictures through the asset scheme', () => {
  const suite = appPerSuite();

  it('answers a reduced picture or the file, with the size the page can read', T, suite.logged(async () => {
    const file = join(suite.folders.root, 'wide.png');
    const original = pngBytes(120, 60, halves(120));
    await writeFile(file, original);
    const answers = await suite.app.driver.executeScript(
      `const [path, names, fits] = arguments;
       return (async () => {
         const out = [];
         for (const fit of fits) {
           const query = fit === null ? '' : '?visteloSig=1&' + names.fitParam + '=' + fit;
           const r = await fetch(window.__VISTELO_HOST__.assetBase + encodeURIComponent(path) + query);
           const blob = await r.blob();
           const bitmap = await createImageBitmap(blob);
           out.push({ fit, status: r.status, type: blob.type, length: blob.size, drawn: [bitmap.width, bitmap.height],
                      size: [r.headers.get(names.widthHeader), r.headers.get(names.heightHeader)] });
         }
         return out;
       })();`,
      file,
      names,
      ['30x30', '120x60', '30x', null],
    );
    const whole = { status: 200, type: 'image/png', length: original.length, drawn: [120, 60] };
    assert.deepEqual(answers, [
      { fit: '30x30', status: 200, type: 'image/jpeg', length: answers[0].length, drawn: [30, 15], size: ['120', '60'] },
      { fit: '120x60', ...whole, size: ['120', '60'] },
      { fit: '30x', ...whole, size: [null, null] },
      { fit: null, ...whole, size: [null, null] },
    ]);
  }));
});
