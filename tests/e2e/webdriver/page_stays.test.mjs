// The page in a window is the program's, never a web page: a right click where the page has no
// menu shows no menu of WebKit's, and no key, wheel or drop from another program reloads,
// navigates, zooms or leaves it, so the open folder and a mark left in the page stay. The Menu
// key and Shift+F10 on a Browse row or a Folder Compare pane open the program's own menu on it,
// whose items the arrows walk, and Escape closes it back to where the focus was.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { pngBytes } from '../common/png.mjs';
import {
  appPerSuite, beginDrag, chooseTab, consentGiven, dragSource, dropOn, find, gone, mainWindowId, poll, windowsNamed, x11,
} from './harness.mjs';

const T = { timeout: 240000 };

// WebKit's own menu is a popup window of the program named after it, on the screen (GTK keeps
// a small window of that name off the screen for drags).
async function webkitMenus() {
  const menus = [];
  for (const id of await windowsNamed('vistelo-app', { visible: true })) {
    const shape = await x11('xdotool', 'getwindowgeometry', '--shell', id).catch(() => '');
    const [x, y, width] = ['X', 'Y', 'WIDTH'].map((k) => Number(shape.match(new RegExp(`^${k}=(-?\\d+)$`, 'm'))?.[1]));
    if (x >= 0 && y >= 0 && width > 20) menus.push(`${id} at ${x},${y}, ${width} wide`);
  }
  return menus;
}

// What the page hears, in the capture phase and beside its own handling, counted by kind.
const SPY = `
  window.__heard ??= (() => {
    const heard = {};
    for (const kind of ['contextmenu', 'keyup', 'wheel', 'dragover']) {
      window.addEventListener(kind, () => (heard[kind] = (heard[kind] ?? 0) + 1), true);
    }
    const dispatch = window.__visteloDispatch;
    window.__visteloDispatch = (event, payload) => {
      heard[event] = (heard[event] ?? 0) + 1;
      return dispatch(event, payload);
    };
    return heard;
  })();`;
const heard = async (driver, kind) => (await driver.executeScript(`${SPY} return window.__heard[arguments[0]] ?? 0;`, kind));

// A point of the element `css` where the page itself is hit and no control, as xdotool arguments.
const gapIn = (driver, css) =>
  driver.executeScript(`
    const box = document.querySelector(arguments[0]);
    const r = box.getBoundingClientRect();
    for (let x = r.right - 3; x > r.left; x -= 5) {
      for (const y of [r.top + r.height / 2, r.top + 3, r.bottom - 3]) {
        const hit = document.elementFromPoint(x, y);
        if (hit && box.contains(hit) && !hit.closest('button, input, [role="tab"], [role="button"]')) return [String(Math.round(x)), String(Math.round(y))];
      }
    }
    return null;`, css);

async function pictures(root, name, count) {
  const folder = join(root, name);
  await mkdir(folder, { recursive: true });
  for (let i = 1; i <= count; i++) await writeFile(join(folder, `${i}.png`), pngBytes(40, 30, () => [60 * i, 90, 160]));
  return folder;
}

describe('each window keeps its page, in the real program', () => {
  let main;
  let width;
  // A folder open in Browse and a mark in the page: what a reload or a navigation would lose.
  const suite = appPerSuite(async (s) => {
    await consentGiven(s);
    main = await mainWindowId();
    await dropOn(s.app.driver, '.browse-stage', [await pictures(s.folders.root, 'browse', 3)]);
    await poll(async () => (await s.app.driver.findElements({ css: '.browse-image-row' })).length === 3, { what: 'the folder open' });
    width = await s.app.driver.executeScript(`${SPY} window.__kept = true; return innerWidth;`);
  });

  async function kept(what) {
    const state = await suite.app.driver.executeScript(
      'return { mark: window.__kept === true, folder: document.querySelector(".directory-name")?.textContent, width: innerWidth, scale: visualViewport.scale };',
    );
    assert.deepEqual(state, { mark: true, folder: 'browse', width, scale: 1 }, `the page after ${what}`);
    assert.deepEqual(await webkitMenus(), [], `a menu of WebKit's after ${what}`);
    const opened = await readFile(suite.folders.openedUrls, 'utf8').catch(() => '');
    assert.equal(opened, '', `a browser opened by ${what}`);
  }

  // The screen, kept beside the run's logs to look at.
  async function screenshot(name) {
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/import', '-window', 'root', join(out, `page-stays-${name}.png`));
  }

  it('a right click on a part with no menu of its own shows none', T, suite.logged(async () => {
    const { driver } = suite.app;
    for (const [where, css] of [
      ['a gap in the Browse toolbar', '.browse-toolbar'],
      ['the header', '.app-topbar'],
      ['the list header', '.directory-header'],
      ['the list status line', '.image-list-status'],
    ]) {
      const at = await gapIn(driver, css);
      assert.ok(at, `no gap in ${where}`);
      const before = await heard(driver, 'contextmenu');
      await x11('xdotool', 'mousemove', '--window', main, ...at, 'click', '3');
      await poll(async () => (await heard(driver, 'contextmenu')) > before, { what: `the right click on ${where}` });
      if (where === 'the header') await screenshot('right-click-header');
      await kept(`a right click on ${where}`);
    }
  }));

  it('no key reloads, goes back or forward or zooms; nor does Ctrl with the wheel', T, suite.logged(async () => {
    const { driver } = suite.app;
    await x11('xdotool', 'windowactivate', '--sync', main);
    await driver.executeScript('document.querySelector(".browse-image-row").focus();');
    for (const keys of ['F5', 'ctrl+r', 'ctrl+shift+r', 'alt+Left', 'alt+Right', 'XF86Back', 'XF86Forward', 'XF86Reload', 'ctrl+plus', 'ctrl+minus', 'ctrl+0']) {
      const before = await heard(driver, 'keyup');
      await x11('xdotool', 'key', '--clearmodifiers', keys);
      const parts = keys.split('+').length;
      await poll(async () => (await heard(driver, 'keyup')) >= before + parts, { what: `${keys} heard by the page` });
      await kept(keys);
    }
    const at = await gapIn(driver, '.browse-toolbar');
    const before = await heard(driver, 'wheel');
    await x11('xdotool', 'mousemove', '--window', main, ...at, 'keydown', 'ctrl', 'click', '4', 'click', '4', 'click', '5', 'keyup', 'ctrl');
    await poll(async () => (await heard(driver, 'wheel')) >= before + 3, { what: 'the wheel heard by the page' });
    await kept('Ctrl with the wheel');
  }));

  it('nothing dragged in from another program and dropped where nothing takes it leaves the page', T, suite.logged(async () => {
    const { driver } = suite.app;
    const html = join(suite.folders.root, 'page.html');
    await writeFile(html, '<!doctype html><title>elsewhere</title><p>elsewhere</p>');
    // `refused`: the address WebKit would go to, which the shell says it refused.
    for (const [what, offer, refused] of [
      ['a link to the page\'s own address', ['--link', 'app://localhost/'], 'app://localhost/'],
      ['a web link', ['--link', 'https://example.invalid/'], 'https://example.invalid/'],
      ['a text naming a page', ['--text', 'app://localhost/?view=pin'], null],
      ['an HTML file', [html], null],
    ]) {
      const at = (await gapIn(driver, '.app-topbar')).map(Number);
      const overs = (await heard(driver, 'dragover')) + (await heard(driver, 'shell:drag-over'));
      const drops = await heard(driver, 'shell:drag-drop');
      const source = dragSource(offer);
      try {
        await beginDrag(source);
        let nudge = 0;
        await poll(async () => {
          await x11('xdotool', 'mousemove', '--window', main, String(at[0] + (nudge++ % 2)), String(at[1]));
          return (await heard(driver, 'dragover')) + (await heard(driver, 'shell:drag-over')) > overs;
        }, { what: `${what} over the header` });
        await x11('xdotool', 'mouseup', '1');
        await poll(() => source.said('ended'), { what: `${what} dropped` });
      } finally {
        await x11('xdotool', 'mouseup', '1').catch(() => undefined);
        await source.end();
      }
      if (refused) {
        // The shell says it refused the address; without that, the page went there or a browser did.
        const marked = () => driver.executeScript('return window.__kept === true;').catch(() => false);
        const opened = () => readFile(suite.folders.openedUrls, 'utf8').catch(() => '');
        await poll(async () => (await suite.app.log()).includes(`not ${refused}`) || !(await marked()) || (await opened()) !== '', {
          what: `the shell refusing ${refused}`,
        });
      } else if (offer[0] === html) {
        await poll(async () => (await heard(driver, 'shell:drag-drop')) > drops, { what: 'the file dropped on the page' });
      }
      await kept(`${what} dropped on the header`);
    }
  }));

  it('the Menu key and Shift+F10 open the program\'s menu on a focused row or pane; the arrows walk it and Escape closes it', T, suite.logged(async () => {
    const { driver } = suite.app;
    await chooseTab(driver, 'Folder Compare');
    await dropOn(driver, '[data-external-drop-zone="compare-a"]', [await pictures(suite.folders.root, 'a', 2)]);
    await dropOn(driver, '[data-external-drop-zone="compare-b"]', [await pictures(suite.folders.root, 'b', 2)]);
    await poll(async () => (await (await find(driver, '.page-pair')).getText()) === 'A 1/2 / B 1/2', { what: 'both panes open' });
    const focused = () => driver.executeScript('return document.activeElement?.textContent.trim() || document.activeElement?.className;');
    for (const [where, tab, css, keys, first, second] of [
      ['a Browse row', 'Browse', '.browse-image-row', 'Menu', 'Open in Free Compare', 'Use current image as Folder Compare A'],
      ['a Browse row', 'Browse', '.browse-image-row:nth-child(2)', 'shift+F10', 'Open in Free Compare', 'Use current image as Folder Compare A'],
      ['pane A', 'Folder Compare', '.pane-canvas-container[aria-label="A image preview"]', 'Menu', 'Open current A in Browse', 'Open current A in Free Compare'],
      ['pane B', 'Folder Compare', '.pane-canvas-container[aria-label="B image preview"]', 'shift+F10', 'Open current B in Browse', 'Open current B in Free Compare'],
    ]) {
      await chooseTab(driver, tab);
      const item = await find(driver, css);
      await driver.executeScript('arguments[0].focus();', item);
      await poll(async () => driver.executeScript('return document.activeElement === arguments[0];', item), { what: `focus on ${where}` });
      await x11('xdotool', 'key', '--clearmodifiers', keys);
      const menu = await find(driver, '.context-menu');
      await poll(async () => (await focused()) === first, { what: `the menu's first item focused, from ${keys} on ${where}` });
      const [box, at] = await driver.executeScript(
        'return [arguments[0], arguments[1]].map((e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });',
        item, menu,
      );
      assert.ok(at.left > box.left && at.left < box.right && at.top > box.top && at.top < box.bottom,
        `the menu at ${JSON.stringify(at)}, not on ${where} at ${JSON.stringify(box)}`);
      assert.deepEqual(await webkitMenus(), [], `a menu of WebKit's from ${keys} on ${where}`);
      if (keys === 'Menu') await screenshot(`menu-key-${where.replaceAll(' ', '-')}`);
      await x11('xdotool', 'key', 'Down');
      await poll(async () => (await focused()) === second, { what: `Down to the second item on ${where}` });
      await x11('xdotool', 'key', 'Escape');
      await gone(driver, '.context-menu');
      await poll(async () => driver.executeScript('return document.activeElement === arguments[0];', item), { what: `the focus back on ${where}` });
      await kept(`${keys} on ${where}`);
    }
  }));
});
