// The keys in the real program act where the focus is: Space and Enter on a focused control
// act on it, the workspace keys stand down while a dialog, the settings panel or a popover is
// open, and a workspace switch takes the focus along. Every key here is a real key event sent
// into the WebKit window.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, consentGiven, dropOn, find, gone, poll, visibleWindows, x11 } from './harness.mjs';

const T = { timeout: 120000 };

async function folderOf(root, name, count) {
  const folder = join(root, name);
  await mkdir(folder, { recursive: true });
  for (let i = 0; i < count; i += 1) await writeFile(join(folder, `${i + 1}.png`), pngBytes(32, 24, () => [40 * i, 90, 200]));
  return folder;
}

const text = async (driver, css) => (await find(driver, css)).getText();
const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
const withCtrl = (driver, key) => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

// Focuses the element `css`, or nothing in particular for 'body'.
async function focus(driver, css) {
  if (css === 'body') {
    await driver.executeScript('document.activeElement?.blur();');
    await poll(async () => driver.executeScript('return document.activeElement === document.body;'), { what: 'no focus' });
    return;
  }
  const element = await find(driver, css);
  await driver.executeScript('arguments[0].focus();', element);
  await poll(async () => driver.executeScript('return document.activeElement === arguments[0];', element), { what: `focus on ${css}` });
}

// What has the focus: its label or class, whether it is drawn, and the workspace it lies in.
const focused = (driver) =>
  driver.executeScript(`
    const e = document.activeElement;
    if (!e || e === document.body) return { name: 'body', visible: false, workspace: null };
    return { name: e.getAttribute('aria-label') ?? e.className, visible: e.getClientRects().length > 0,
             workspace: e.closest('[data-workspace]')?.getAttribute('data-workspace') ?? null };`);

async function openSettings(driver) {
  await (await find(driver, '.settings-button')).click();
  await find(driver, '.settings-panel');
}
async function closeSettings(driver) {
  await (await find(driver, '.settings-button')).click();
  await gone(driver, '.settings-panel');
}

describe('keys where the focus is, in the real program', () => {
  const suite = appPerSuite(consentGiven);
  const position = () => text(suite.app.driver, '.page-indicator');

  async function browseAt(index) {
    const { driver } = suite.app;
    await withCtrl(driver, '1');
    if ((await driver.findElements(By.css('.browse-image-row'))).length === 0) {
      await dropOn(driver, '.browse-stage', [await folderOf(suite.folders.root, 'browse', 3)]);
    }
    await (await find(driver, `.browse-image-row[data-path$="/${index}.png"]`)).click();
    await poll(async () => (await position()) === `${index}/3`, { what: `Browse on ${index}/3` });
  }

  it('Space on a focused Browse button presses it; the workspace keys work on the stage, a row, a button and nowhere', T, suite.logged(async () => {
    const { driver } = suite.app;
    await browseAt(1);
    for (const [where, css, key, after] of [
      ['the stage', '.browse-canvas', Key.ARROW_RIGHT, '2/3'],
      ['a list row', '.browse-image-row.active', Key.SPACE, '3/3'],
      ['a toolbar button', '.browse-toolbar button[aria-label="Zoom in"]', Key.ARROW_LEFT, '2/3'],
      ['nothing in particular', 'body', Key.BACK_SPACE, '1/3'],
    ]) {
      await focus(driver, css);
      await press(driver, key);
      await poll(async () => (await position()) === after, { what: `${after} by a key on ${where}` });
    }

    await focus(driver, '.browse-toolbar button[aria-label="Open folder"]');
    await press(driver, Key.SPACE);
    const chooser = await poll(async () => (await visibleWindows('^Open$'))[0], { what: 'the folder chooser from Space' });
    await x11('xdotool', 'windowactivate', '--sync', chooser);
    await x11('xdotool', 'key', '--clearmodifiers', 'Escape');
    await poll(async () => (await visibleWindows('^Open$')).length === 0, { what: 'the chooser closed' });
    assert.equal(await position(), '1/3', 'Space on the button also stepped the picture');
  }));

  it('no Browse key acts behind the agent dialog or the settings panel, whose controls take them', T, suite.logged(async () => {
    const { driver } = suite.app;
    await browseAt(2);
    await openSettings(driver);
    await (await find(driver, '.settings-agent-row')).click();
    await find(driver, '.agent-modal');
    await press(driver, Key.ARROW_LEFT, Key.SPACE, Key.ARROW_RIGHT);
    await press(driver, Key.ESCAPE);
    await gone(driver, '.agent-modal');
    assert.equal(await position(), '2/3', 'a key behind the agent dialog stepped the picture');

    await openSettings(driver);
    const cache = '.settings-switch[aria-label="Thumbnail cache"]';
    const checked = () => driver.findElement(By.css(cache)).getAttribute('aria-checked');
    const before = await checked();
    await focus(driver, cache);
    await press(driver, Key.SPACE);
    await poll(async () => (await checked()) !== before, { what: 'the switch flipped by Space' });
    await press(driver, Key.SPACE);
    await poll(async () => (await checked()) === before, { what: 'the switch flipped back' });

    // The language list: Down opens it at the current option, then Down, End and Home move.
    await focus(driver, '.settings-dropdown-trigger[aria-label="Language"]');
    const option = async () => (await focused(driver)).name.includes('settings-dropdown-option') && driver.executeScript('return document.activeElement.textContent;');
    await press(driver, Key.ARROW_DOWN);
    const first = await poll(option, { what: 'the list open with an option focused' });
    const labels = await driver.executeScript(`return [...document.querySelectorAll('.settings-dropdown-option')].map((o) => o.textContent);`);
    const at = labels.indexOf(first);
    for (const [key, want] of [[Key.ARROW_DOWN, labels[at + 1]], [Key.END, labels.at(-1)], [Key.ARROW_UP, labels.at(-2)], [Key.HOME, labels[0]]]) {
      await press(driver, key);
      await poll(async () => (await option()) === want, { what: `${want} focused` });
    }
    await press(driver, Key.ESCAPE);
    await gone(driver, '.settings-dropdown-menu');
    assert.equal((await focused(driver)).name, 'Language', 'Escape leaves the focus on the trigger');
    await closeSettings(driver);
    assert.equal(await position(), '2/3', 'a key in the settings panel stepped the picture');
  }));

  it('in Folder Compare Space presses the focused button and no key steps behind About', T, suite.logged(async () => {
    const { driver } = suite.app;
    await withCtrl(driver, '2');
    await dropOn(driver, '[data-external-drop-zone="compare-a"]', [await folderOf(suite.folders.root, 'pairs-a', 3)]);
    await poll(async () => (await text(driver, '.page-pair')) === 'A 1/3 / B 0/0', { what: 'folder A listed' });
    await dropOn(driver, '[data-external-drop-zone="compare-b"]', [await folderOf(suite.folders.root, 'pairs-b', 3)]);
    const pair = () => text(driver, '.page-pair');
    await poll(async () => (await pair()) === 'A 1/3 / B 1/3', { what: 'both folders listed' });
    await focus(driver, 'body');
    await press(driver, Key.ARROW_RIGHT, Key.SPACE);
    await poll(async () => (await pair()) === 'A 3/3 / B 3/3', { what: 'two steps by the keys' });

    const previous = 'button[aria-label="Previous image pair, or press Left Arrow"]';
    await poll(async () => (await find(driver, previous)).isEnabled(), { what: 'the previous button enabled' });
    await focus(driver, previous);
    await press(driver, Key.SPACE);
    await poll(async () => (await pair()) === 'A 2/3 / B 2/3', { what: 'one pair back by Space on the button' });

    await openSettings(driver);
    await (await find(driver, '.settings-about-row')).click();
    await find(driver, '.about-modal');
    await press(driver, Key.ARROW_RIGHT, Key.SPACE, Key.ARROW_LEFT);
    await (await find(driver, '.about-modal-close')).click();
    await gone(driver, '.about-modal');
    assert.equal(await pair(), 'A 2/3 / B 2/3', 'a key behind About stepped the pair');
  }));

  it('Tab stops only where the focus shows, in Browse and on the board: no pan indicator, and the folder popover before the close button', T, suite.logged(async () => {
    const { driver } = suite.app;
    // One round of Tab from the button named `first` back to it.
    const round = async (first) => {
      await focus(driver, `button[aria-label="${first}"]`);
      const stops = [];
      for (;;) {
        await press(driver, Key.TAB);
        const stop = await focused(driver);
        if (stop.name === first || stops.length > 60) break;
        stops.push(stop);
      }
      assert.ok(stops.length > 10, `a whole round of Tab: ${JSON.stringify(stops)}`);
      assert.deepEqual(stops.filter((stop) => !stop.visible), [], `Tab stops not drawn, from ${first}`);
      return stops.map((stop) => stop.name);
    };
    await browseAt(1);
    assert.ok(!(await round('Open folder')).includes('Hold left mouse button and drag to pan'), 'the pan indicator is a Tab stop');
    await withCtrl(driver, '3');
    await dropOn(driver, '[data-external-drop-zone="multi"]', ['1.png', '2.png'].map((name) => join(suite.folders.root, 'browse', name)));
    await poll(async () => (await driver.findElements(By.css('.board-tile'))).length === 2, { what: 'two tiles' });
    const stops = await round('Add images');
    assert.equal(stops.filter((name) => name === 'Remove').length, 2, `the tiles' Remove buttons in the round: ${stops}`);
    await withCtrl(driver, '1');

    await focus(driver, '.directory-button');
    await press(driver, Key.ENTER);
    await find(driver, '.directory-popover');
    await press(driver, Key.TAB);
    const stop = await focused(driver);
    // The rows of the popover: the parent folder's, named in words, or a subfolder's.
    assert.ok(stop.name === 'Parent folder' || stop.name.includes('directory-row'), `the first stop after the folder button: ${stop.name}`);
    await (await find(driver, '.directory-button')).click();
    await gone(driver, '.directory-popover');
  }));

  it('a workspace switch takes the focus into the workspace shown', T, suite.logged(async () => {
    const { driver } = suite.app;
    await withCtrl(driver, '3');
    await focus(driver, '.free-compare-toolbar button[aria-label="Add images"]');
    for (const [key, workspace] of [['2', 'compare'], ['1', 'single'], ['3', 'multi']]) {
      await withCtrl(driver, key);
      await poll(async () => (await focused(driver)).workspace === workspace, { what: `the focus in ${workspace}` });
      await press(driver, Key.TAB);
      const stop = await focused(driver);
      assert.deepEqual([stop.workspace, stop.visible], [workspace, true], `Tab after Ctrl+${key}: ${JSON.stringify(stop)}`);
    }
  }));
});
