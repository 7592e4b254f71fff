// Where the focus goes, by real keys in the real program: dialogs keep it until they close and
// give it back, Escape closes the panel and the popovers back to their button, a tile removed
// by keyboard hands it on without leaving its tooltip behind, the full-screen viewer shows the
// controls Tab reaches, and a walk by Tab alone shows a ring on every control it reaches.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By, error, Key } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, buildDir, dropOn, find, gone, mainWindowId, poll, repoRoot, x11 } from './harness.mjs';

const T = { timeout: 180000 };

const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
const shiftTab = (driver) => driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
const focusedMatches = (driver, css) =>
  driver.executeScript('return document.activeElement?.matches(arguments[0]) ?? false;', css);
const focusedName = (driver) =>
  driver.executeScript(`
    const a = document.activeElement;
    if (!a || a === document.body) return 'nothing';
    return (a.getAttribute('aria-label') || a.textContent.trim().slice(0, 30) || a.tagName) + ' (' + a.className + ')';`);

// Tab (or Shift+Tab) until the focus is on `css`: a bounded walk, as a user would do it.
async function tabTo(driver, css, { back = false, limit = 80 } = {}) {
  for (let i = 0; i < limit; i += 1) {
    if (await focusedMatches(driver, css)) return;
    await (back ? shiftTab(driver) : press(driver, Key.TAB));
  }
  assert.fail(`${css} never reached by ${back ? 'Shift+Tab' : 'Tab'} (focus on ${await focusedName(driver)})`);
}

async function focusIs(driver, css, what) {
  await poll(async () => focusedMatches(driver, css), { what: `${what} (focus on ${await focusedName(driver)})` });
}

async function pictures(root, name, count) {
  const folder = join(root, name);
  await mkdir(folder, { recursive: true });
  const colours = [[220, 30, 30], [30, 180, 30], [30, 60, 220], [200, 200, 40]];
  for (let i = 0; i < count; i += 1) await writeFile(join(folder, `${i + 1}.png`), pngBytes(48, 32, () => colours[i % 4]));
  return folder;
}

// The workspace tab 1, 2 or 3, chosen by Tab and Enter.
async function showWorkspace(driver, n) {
  await tabTo(driver, `.app-workspaces > .workspace-tab:nth-child(${n})`);
  await press(driver, Key.ENTER);
  await find(driver, `.app-workspaces > .workspace-tab:nth-child(${n}).active`);
}

// Runs in the page after each Tab: what the focus is on and whether the user can see it. A
// control must be laid out, not faded out, and drawn with an outline (its own or its label's).
function describeFocus() {
  const a = document.activeElement;
  if (!a || a === document.body) return null;
  a.__walkId ??= (window.__walkIds = (window.__walkIds ?? 0) + 1);
  const name = `${a.getAttribute('aria-label') || a.textContent.trim().slice(0, 30) || a.tagName} (${a.className})`;
  const control = a.matches('button, input, select, textarea, a[href], summary, [role="tab"], [role="switch"], [role="option"]');
  let problem = null;
  if (a.getClientRects().length === 0) problem = 'not laid out';
  for (let e = a; e && !problem; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (style.visibility === 'hidden' || Number(style.opacity) === 0) problem = 'faded out';
  }
  const ringed = [a, a.parentElement, a.parentElement?.parentElement].some((e) => {
    const style = e && getComputedStyle(e);
    return style && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1;
  });
  if (!problem && !ringed) problem = 'no focus ring';
  return { id: a.__walkId, name, control, problem };
}

// Tabs from the current focus round the page once, back to where it started; answers the
// controls reached and those the user could not see.
async function walkRound(driver, { back = false } = {}) {
  const start = await driver.executeScript(describeFocus);
  const reached = [];
  const faults = [];
  let nothing = 0;
  for (let i = 0; i < 150; i += 1) {
    await (back ? shiftTab(driver) : press(driver, Key.TAB));
    const now = await driver.executeScript(describeFocus);
    if (now === null) {
      // Past the last stop the focus leaves the page for one press.
      assert.ok((nothing += 1) < 3, `Tab found nothing to focus ${nothing} times in a row`);
      continue;
    }
    nothing = 0;
    if (start && now.id === start.id) return { reached, faults };
    if (reached.some((r) => r.id === now.id)) return { reached, faults };
    reached.push(now);
    if (now.control && now.problem) faults.push(`${now.name}: ${now.problem}`);
  }
  assert.fail('the walk never came round');
}

// WebKit draws the focus only in the active window.
const activate = async () => x11('xdotool', 'windowactivate', '--sync', await mainWindowId());

describe('focus by keyboard in the real program', () => {
  const suite = appPerSuite(async ({ app }) => {
    await activate();
    const { driver } = app;
    // The terms by keyboard: the checkbox holds the focus at start.
    await focusIs(driver, '#legal-consent-confirm', 'the terms checkbox focused');
    await press(driver, Key.SPACE);
    await tabTo(driver, '.legal-consent-primary');
    await press(driver, Key.ENTER);
    await gone(driver, '.legal-consent-backdrop');
  });
  // Pictures of the real screen, kept with the other test artefacts.
  const shot = async (name) => {
    const artifacts = process.env.VISTELO_TEST_ARTIFACTS ?? join(buildDir, 'test-artifacts');
    await mkdir(artifacts, { recursive: true });
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(artifacts, name));
  };

  it('the agent and about dialogs keep Tab inside and give the focus back to the gear', T, suite.logged(async () => {
    const { driver } = suite.app;
    for (const [row, dialog] of [['.settings-agent-row', '.agent-modal'], ['.settings-about-row', '.about-modal']]) {
      await tabTo(driver, '.settings-button');
      await press(driver, Key.ENTER);
      await find(driver, '.settings-panel');
      await tabTo(driver, row);
      await press(driver, Key.ENTER);
      await find(driver, dialog);
      for (const back of [false, true]) {
        for (let i = 0; i < 8; i += 1) {
          await (back ? shiftTab(driver) : press(driver, Key.TAB));
          assert.ok(await focusedMatches(driver, `${dialog}, ${dialog} *`), `${back ? 'Shift+' : ''}Tab ${i + 1} left ${dialog} for ${await focusedName(driver)}`);
        }
      }
      // Shift+Tab from the first control goes round to the last.
      await tabTo(driver, `${dialog} .about-modal-close`);
      await shiftTab(driver);
      assert.ok(await driver.executeScript(`
        const stops = [...document.querySelectorAll(arguments[0])].filter((e) => !e.disabled && e.tabIndex >= 0);
        return document.activeElement === stops[stops.length - 1];`, `${dialog} button, ${dialog} summary`), `Shift+Tab from the first control of ${dialog}`);
      await press(driver, Key.ESCAPE);
      if (dialog === '.about-modal') {
        // About ignores Escape: only its close button closes it.
        assert.equal((await driver.findElements(By.css(dialog))).length, 1, 'Escape closed the about dialog');
        await shot('focus-about-escape.png');
        await tabTo(driver, '.about-modal-close');
        await press(driver, Key.ENTER);
      }
      await gone(driver, dialog);
      await focusIs(driver, '.settings-button', `the focus back on the gear after ${dialog}`);
    }
  }));

  it('Escape closes the settings panel and the popovers, and the focus goes back to their button', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = await pictures(suite.folders.root, 'escape', 3);
    await dropOn(driver, '[data-workspace="single"]', [folder]);
    await poll(async () => (await driver.findElements(By.css('.browse-image-row'))).length === 3, { what: 'the folder in Browse' });
    for (const [what, button, popup] of [
      ['the settings panel', '.settings-button', '.settings-panel'],
      ['the history popup', '.browse-toolbar .history-button', '.history-popup'],
      ['the playback popup', '.playback-wrapper > .toolbar-button-host > .toolbar-button', '.playback-popup'],
      ['the folder popover', '.directory-button', '.directory-popover'],
    ]) {
      await tabTo(driver, button);
      await press(driver, Key.ENTER);
      await find(driver, popup);
      // The folder popover's first row waits for the folder's answer.
      if (popup === '.directory-popover') await find(driver, '.directory-row.parent:not(:disabled)');
      await tabTo(driver, `${popup} *`, { limit: 12 });
      await press(driver, Key.ESCAPE);
      await gone(driver, popup);
      await focusIs(driver, button, `the focus back on the button of ${what}`);
    }
    // Folder Compare's history popup, with the focus still on its button.
    await showWorkspace(driver, 2);
    const historyA = '.history-wrapper-a .history-button';
    await tabTo(driver, historyA);
    await press(driver, Key.ENTER);
    await find(driver, '.history-popup');
    await press(driver, Key.ESCAPE);
    await gone(driver, '.history-popup');
    await focusIs(driver, historyA, 'the focus on the history button of folder A');
    await showWorkspace(driver, 1);
  }));

  it('a tile removed by keyboard hands the focus on and takes its tooltip with it', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = await pictures(suite.folders.root, 'tiles', 3);
    await showWorkspace(driver, 3);
    await find(driver, '.free-compare-canvas');
    await dropOn(driver, '.free-compare-canvas', ['1.png', '2.png', '3.png'].map((name) => join(folder, name)));
    await poll(async () => (await driver.findElements(By.css('.board-tile[data-status="ready"]'))).length === 3, { what: 'three tiles' });
    const ids = await driver.executeScript("return [...document.querySelectorAll('.board-tile')].map((t) => t.dataset.tileId);");
    const remove = (id) => `.board-tile[data-tile-id="${id}"] .board-tile-action[aria-label="Remove"]`;
    // The tooltip shows beside the focused control, or not at all.
    const tooltipFollows = () =>
      driver.executeScript(`
        const tip = document.querySelector('.app-tooltip');
        if (!tip) return true;
        const t = tip.getBoundingClientRect();
        const a = document.activeElement.getBoundingClientRect();
        return t.left < a.right + 20 && t.right > a.left - 20 && t.top < a.bottom + 20 && t.bottom > a.top - 20;`);
    await tabTo(driver, remove(ids[0]));
    await poll(async () => (await driver.findElements(By.css('.app-tooltip'))).length === 1, { what: 'the Remove tooltip' });
    // The first tile: its neighbour takes its place and the focus; the last one left: the tool bar.
    for (const [id, next] of [[ids[0], remove(ids[1])], [ids[2], remove(ids[1])], [ids[1], '.free-compare-toolbar .toolbar-button']]) {
      await tabTo(driver, remove(id));
      await press(driver, Key.ENTER);
      await gone(driver, `.board-tile[data-tile-id="${id}"]`);
      await focusIs(driver, next, `the focus on ${next} after removing ${id}`);
      await poll(tooltipFollows, { what: 'no tooltip away from the focused control' });
      if (id === ids[0]) await shot('focus-tile-removed.png');
    }
    await showWorkspace(driver, 1);
  }));

  // The confirmation is the web view's own dialog: the focus is where it was once it closes,
  // and on the tool bar once the board it cleared is gone.
  it('the Clear confirmation leaves the focus on Clear, or on the tool bar once the board is cleared', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folder = await pictures(suite.folders.root, 'clear', 2);
    await showWorkspace(driver, 3);
    await dropOn(driver, '.free-compare-canvas', [join(folder, '1.png'), join(folder, '2.png')]);
    await poll(async () => (await driver.findElements(By.css('.board-tile[data-status="ready"]'))).length === 2, { what: 'two tiles' });
    const clear = '.free-compare-toolbar button[aria-label="Clear"]';
    for (const answer of ['dismiss', 'accept']) {
      await tabTo(driver, clear);
      // The key's press ends only once the dialog it opened is answered.
      const pressing = press(driver, Key.ENTER).catch((failure) => failure);
      const prompt = await poll(() => driver.switchTo().alert(), { what: 'the confirmation' });
      await prompt[answer]();
      await pressing;
      if (answer === 'dismiss') await focusIs(driver, clear, 'the focus back on Clear after the refusal');
    }
    await poll(async () => (await driver.findElements(By.css('.board-tile'))).length === 0, { what: 'the board cleared' });
    await focusIs(driver, '.free-compare-toolbar .toolbar-button:not(:disabled)', 'the focus on the tool bar after the clear');
    await showWorkspace(driver, 1);
  }));

  it('Tab shows the full-screen controls it reaches', T, suite.logged(async () => {
    const { driver } = suite.app;
    await showWorkspace(driver, 1);
    await dropOn(driver, '[data-workspace="single"]', [await pictures(suite.folders.root, 'viewer', 2)]);
    await poll(async () => (await (await find(driver, '.page-indicator')).getText()) === '1/2', { what: 'the folder in Browse' });
    await tabTo(driver, '.browse-toolbar button[aria-label="Enter fullscreen viewer"]:not(:disabled)');
    const main = await driver.getWindowHandle();
    await press(driver, Key.ENTER);
    const viewer = await poll(async () => {
      for (const handle of await driver.getAllWindowHandles()) {
        if (handle === main) continue;
        await driver.switchTo().window(handle);
        if ((await driver.getCurrentUrl()).includes('view=fullscreen')) return handle;
      }
      await driver.switchTo().window(main);
      return undefined;
    }, { what: 'the viewer window' });
    try {
      const state = () => driver.executeScript(`
        const bar = document.querySelector('.fullscreen-controls');
        return { shown: bar.closest('.controls-visible') !== null, focused: bar.contains(document.activeElement), now: performance.now() };`);
      await poll(async () => !(await state()).shown, { what: 'the controls hidden after the start' });
      // Tab reaches a control and the bar shows, held while the focus stays there past the hide
      // delay (by the page's clock). A hide the viewer does itself takes the focus off the bar,
      // and Tab brings it back; a hidden bar never keeps the focus.
      let since = Infinity;
      await poll(async () => {
        const { shown, focused, now } = await state();
        assert.ok(shown || !focused, `the focus on a hidden control (${await focusedName(driver)})`);
        if (focused) return now - since > 2500;
        await press(driver, Key.TAB);
        since = (await state()).now;
        return false;
      }, { what: 'the controls shown and held by the focus' });
      await shot('focus-fullscreen-controls.png');
      // The viewer closes on Escape's key-down, so its key-up may find no window to go to.
      await press(driver, Key.ESCAPE).catch((failure) => {
        if (!(failure instanceof error.NoSuchWindowError)) throw failure;
      });
      await poll(async () => !(await driver.getAllWindowHandles()).includes(viewer), { what: 'the viewer closed' });
    } finally {
      await driver.switchTo().window(main);
    }
  }));

  // Tab, Shift+Tab, Enter and Escape only, through every workspace and dialog.
  it('a walk by keyboard alone shows a ring on every control and brings the focus back from each dialog', T, suite.logged(async () => {
    const { driver } = suite.app;
    await activate();
    const pair = await pictures(suite.folders.root, 'walk-a', 2);
    const other = await pictures(suite.folders.root, 'walk-b', 2);
    const round = async (where, inside, minimum) => {
      for (const back of [false, true]) {
        const { reached, faults } = await walkRound(driver, { back });
        assert.deepEqual(faults, [], `${where}, ${back ? 'Shift+Tab' : 'Tab'}`);
        const within = await driver.executeScript(
          `return [...document.querySelectorAll(arguments[0])].filter((e) => arguments[1].includes(e.__walkId)).length;`,
          `${inside} *`, reached.map((r) => r.id));
        assert.ok(within >= minimum, `${where}: ${within} controls reached by ${back ? 'Shift+Tab' : 'Tab'} (${reached.map((r) => r.name)})`);
      }
    };

    await showWorkspace(driver, 1);
    await round('Browse', '[data-workspace="single"]', 10);

    await showWorkspace(driver, 2);
    await find(driver, '[data-external-drop-zone="compare-a"]');
    await dropOn(driver, '[data-external-drop-zone="compare-a"]', [pair]);
    await dropOn(driver, '[data-external-drop-zone="compare-b"]', [other]);
    await poll(async () => (await (await find(driver, '.page-pair')).getText()) === 'A 1/2 / B 1/2', { what: 'both folders listed' });
    await round('Folder Compare', '[data-workspace="compare"]', 8);

    await showWorkspace(driver, 3);
    await dropOn(driver, '.free-compare-canvas', [join(pair, '1.png'), join(other, '2.png')]);
    await poll(async () => (await driver.findElements(By.css('.board-tile[data-status="ready"]'))).length >= 2, { what: 'two tiles' });
    await round('Free Compare', '[data-workspace="multi"]', 8);
    await shot('focus-walk-free-compare.png');

    await tabTo(driver, '.settings-button');
    await press(driver, Key.ENTER);
    await find(driver, '.settings-panel');
    await press(driver, Key.TAB);
    await round('the settings panel', '.settings-panel', 6);
    await press(driver, Key.ESCAPE);
    await gone(driver, '.settings-panel');
    await focusIs(driver, '.settings-button', 'the focus back on the gear after the panel');

    for (const [row, dialog, close] of [
      ['.settings-about-row', '.about-modal', '.about-modal-close'],
      ['.settings-agent-row', '.agent-modal', '.agent-primary'],
    ]) {
      await press(driver, Key.ENTER);
      await tabTo(driver, row);
      await press(driver, Key.ENTER);
      await find(driver, dialog);
      await round(dialog, dialog, 2);
      await tabTo(driver, close);
      await press(driver, Key.ENTER);
      await gone(driver, dialog);
      await focusIs(driver, '.settings-button', `the focus back on the gear after ${dialog}`);
    }
  }));
});
