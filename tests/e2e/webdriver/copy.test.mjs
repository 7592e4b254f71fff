// Ctrl+C in the real program, read back from the X clipboard: a copy with nothing selected
// leaves what another program put there (text or a picture) as it was, on the stage, a list
// row and a Free Compare tile alike; selected text is still copied; a tile's information card
// stays open while the pointer travels into it, and its button copies the path.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import {
  appPerSuite, centreOf, chooseTab, consentGiven, dropOn, find, mainWindowId, poll, repoRoot, x11,
} from './harness.mjs';

const T = { timeout: 180000 };
const run = promisify(execFile);
const TEXT = 'my precious text';
const PICTURE = pngBytes(30, 20, (x) => [x * 8, 120, 200]);

// Another program owning the X clipboard, one ownership a line (see clipboard_owner.py).
function clipboardOwner() {
  const child = spawn('/usr/bin/python3', [join(repoRoot, 'tests/e2e/desktop/clipboard_owner.py')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  return {
    async own(line) {
      const before = lines.filter((l) => l === 'owned').length;
      child.stdin.write(`${line}\n`);
      await poll(() => lines.filter((l) => l === 'owned').length > before, { what: `the clipboard owned for ${line}` });
    },
    end: () => child.stdin.end(),
  };
}

// What the X clipboard offers now, read as a pasting program would.
async function clipboard(target) {
  const { stdout } = await run('xclip', ['-selection', 'clipboard', '-o', '-t', target], {
    encoding: target === 'image/png' ? 'buffer' : 'utf8',
    timeout: 10000,
  });
  return stdout;
}
const targets = async () => (await clipboard('TARGETS')).split('\n').filter(Boolean);

describe('Ctrl+C in the real program', () => {
  const suite = appPerSuite(consentGiven);

  it('leaves text or a picture on the clipboard when nothing is selected, and copies selected text', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'copy');
    await mkdir(folder, { recursive: true });
    const png = join(folder, 'owned.png.data');
    await writeFile(png, PICTURE);
    for (const name of ['a.png', 'b.png']) await writeFile(join(folder, name), pngBytes(40, 30, () => [200, 60, 40]));
    const window = await mainWindowId();
    const open = (css, paths) => dropOn(driver, css, paths);
    const tab = (name) => chooseTab(driver, name);
    const centre = (css) => centreOf(driver, css);
    // Each Ctrl+C the page receives is counted: once it is, the web view has done whatever it
    // does with the clipboard for it, which it does while handling the key.
    await driver.executeScript(`window.__copyKeys = 0;
      document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'c') window.__copyKeys += 1; }, true);`);
    const copies = () => driver.executeScript('return window.__copyKeys;');
    const pressAndCopy = async (css) => {
      await x11('xdotool', 'windowactivate', '--sync', window);
      await x11('xdotool', 'mousemove', '--window', window, ...(await centre(css)), 'click', '1');
      const before = await copies();
      await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+c');
      await poll(async () => (await copies()) > before, { what: `the copy after a press on ${css}` });
    };

    await open('.browse-stage', [folder]);
    await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === 2, { what: 'the folder in Browse' });
    const places = [
      ['the Browse stage', 'Browse', '.browse-canvas'],
      ['a list row', 'Browse', `.browse-image-row[data-path="${folder}/b.png"]`],
      ['a Free Compare tile', 'Free Compare', '.board-tile canvas'],
    ];
    const owner = clipboardOwner();
    try {
      for (const [where, workspace, css] of places) {
        await tab(workspace);
        if (workspace === 'Free Compare' && (await driver.findElements(By.css(css))).length === 0) {
          await open('.free-compare-canvas', [join(folder, 'a.png'), join(folder, 'b.png')]);
          await find(driver, css);
        }
        await owner.own(`text ${TEXT}`);
        await pressAndCopy(css);
        assert.equal(await clipboard('UTF8_STRING'), TEXT, `the text after Ctrl+C on ${where} (offered: ${await targets()})`);
        await owner.own(`image ${png}`);
        await pressAndCopy(css);
        assert.ok((await targets()).includes('image/png'), `the picture after Ctrl+C on ${where} (offered: ${await targets()})`);
        assert.deepEqual(await clipboard('image/png'), PICTURE, `the picture's bytes after Ctrl+C on ${where}`);
      }
    } finally {
      owner.end();
    }

    // Selected text in the filter field is copied as before.
    await tab('Browse');
    await x11('xdotool', 'mousemove', '--window', window, ...(await centre('.toolbar-search input')), 'click', '1');
    await x11('xdotool', 'type', '--delay', '20', '9001');
    await poll(async () => (await (await find(driver, '.toolbar-search input')).getAttribute('value')) === '9001', { what: 'the typed filter' });
    await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+a', 'ctrl+c');
    await poll(async () => (await clipboard('UTF8_STRING').catch(() => '')) === '9001', { what: 'the selected filter text on the clipboard' });
  }));

  it("copies a tile's path from its information card, reached by the pointer from the title", T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = join(suite.folders.root, 'card');
    await mkdir(folder, { recursive: true });
    const path = join(folder, 'tile.png');
    await writeFile(path, pngBytes(40, 30, () => [90, 160, 40]));
    await chooseTab(driver, 'Free Compare');
    await dropOn(driver, '.free-compare-canvas', [path]);
    await poll(async () => (await driver.executeScript(
      'return [...document.querySelectorAll(".board-tile-name")].some((n) => n.textContent === "tile.png");')), { what: 'the tile' });
    const window = await mainWindowId();
    const rectOf = (css) => driver.executeScript(`
      const n = [...document.querySelectorAll(arguments[0])].find((e) => e.closest('.board-tile')?.querySelector('.board-tile-name')?.textContent === 'tile.png');
      if (!n) return null;
      const r = n.getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) };`, css);
    const move = (x, y) => x11('xdotool', 'mousemove', '--window', window, String(x), String(y));
    await x11('xdotool', 'windowactivate', '--sync', window);
    const name = await rectOf('.board-tile-name');
    const x = name.left + 20;
    await move(x, Math.round((name.top + name.bottom) / 2));
    await poll(async () => (await rectOf('.file-info-popup')) !== null, { what: 'the information card' });
    // Down off the title, across the gap, into the card, then over to its button: a pixel row at a time.
    const card = await rectOf('.file-info-popup');
    for (let y = name.bottom - 2; y <= card.top + 6; y += 3) await move(x, y);
    const button = await rectOf('.file-info-copy');
    assert.ok(button, 'the card stayed open as the pointer left the title for it');
    await move(Math.round((button.left + button.right) / 2), card.top + 6);
    await move(Math.round((button.left + button.right) / 2), Math.round((button.top + button.bottom) / 2));
    assert.ok(await rectOf('.file-info-popup'), 'the card stayed open on the way to its button');
    await x11('xdotool', 'click', '1');
    await poll(async () => (await clipboard('UTF8_STRING').catch(() => '')) === path, { what: 'the path on the X clipboard' });
    // Off the card onto the picture: the card closes.
    const body = await rectOf('.board-tile-body');
    await move(Math.round((body.left + body.right) / 2), body.bottom - 10);
    await poll(async () => (await rectOf('.file-info-popup')) === null, { what: 'the card closed' });
  }));
});
