// The asset scheme's screen-sized answer as the page reads it in the real program: a picture
// larger than the asked box comes reduced, the whole picture's size in two headers the page
// may read from its own origin; a picture inside the box, or a malformed box, gets the file.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appPerSuite, repoRoot } from './harness.mjs';

const T = { timeout: 60000 };
const names = JSON.parse(await readFile(join(repoRoot, 'ui/src/platform/asset_rendition.json'), 'utf8'));

describe('screen-sized pictures through the asset scheme', () => {
  const suite = appPerSuite();

  it('answers a reduced picture or the file, with the size the page can read', T, suite.logged(async () => {
    // A JPEG as the web view itself encodes it.
    const file = join(suite.folders.root, 'wide.jpg');
    const original = Buffer.from(await suite.app.driver.executeScript(
      `const canvas = document.createElement('canvas');
       canvas.width = 120;
       canvas.height = 60;
       const g = canvas.getContext('2d');
       g.fillStyle = '#c82020';
       g.fillRect(0, 0, 120, 60);
       return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];`), 'base64');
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
    const whole = { status: 200, type: 'image/jpeg', length: original.length, drawn: [120, 60] };
    assert.deepEqual(answers, [
      { fit: '30x30', status: 200, type: 'image/jpeg', length: answers[0].length, drawn: [30, 15], size: ['120', '60'] },
      { fit: '120x60', ...whole, size: ['120', '60'] },
      { fit: '30x', ...whole, size: [null, null] },
      { fit: null, ...whole, size: [null, null] },
    ]);
  }));
});
