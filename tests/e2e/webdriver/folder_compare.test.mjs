// Folder Compare in the real program at its default window size: one click on an empty pane's
// box opens one GTK folder chooser, and the toolbar holds the RGB readout without a scrollbar
// or a change of height, reading the new pair after a step.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, chooseInChooser, consentGiven, find, mainWindowId, poll, repoRoot, visibleWindows, x11 } from './harness.mjs';

const T = { timeout: 180000 };
const RED = () => [255, 0, 0];

async function folderOf(root, name, colours) {
  const folder = join(root, name);
  await mkdir(folder, { recursive: true });
  for (const [file, colour] of Object.entries(colours)) await writeFile(join(folder, file), pngBytes(64, 48, () => colour));
  return folder;
}

const text = async (driver, css) => (await find(driver, css)).getText();
const layout = (driver) =>
  driver.executeScript(`
    const bar = document.querySelector('.compare-browser > .toolbar');
    const canvas = document.querySelector('.pane-canvas[data-side="A"]').getBoundingClientRect();
    return { height: bar.offsetHeight, overflow: bar.scrollWidth - bar.clientWidth, canvasTop: canvas.top,
             canvasHeight: canvas.height, width: window.innerWidth, windowHeight: window.innerHeight };`);

describe('Folder Compare in the real program', () => {
  const suite = appPerSuite(async ({ app }) => {
    await consentGiven({ app });
    await (await app.driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Folder Compare"]'))).click();
  });

  it('one click on an empty pane opens one folder chooser, for either side', T, suite.logged(async () => {
    const { driver } = suite.app;
    const folders = {
      B: await folderOf(suite.folders.root, 'b', { '1.png': [0, 0, 255] }),
      A: await folderOf(suite.folders.root, 'a', { '1.png': [255, 0, 0] }),
    };
    for (const [side, listed] of [['B', 'A 0/0 / B 1/1'], ['A', 'A 1/1 / B 1/1']]) {
      await (await find(driver, `button.empty-drop-zone[aria-label="Click to choose folder ${side}"]`)).click();
      await chooseInChooser(folders[side]);
      await poll(async () => (await text(driver, '.page-pair')) === listed, { what: `folder ${side} listed` });
      // A second chooser from the same click would still be open over the window.
      await poll(async () => (await visibleWindows('^Open$')).length === 0, { what: `no chooser left for ${side}` });
    }
  }));

  // Both sides through their header buttons: A holds red then blue, B red then green.
  async function openPairs(driver) {
    const a = await folderOf(suite.folders.root, 'pairs-a', { '1.png': RED(), '2.png': [0, 0, 255] });
    const b = await folderOf(suite.folders.root, 'pairs-b', { '1.png': RED(), '2.png': [0, 255, 0] });
    for (const [side, folder] of [['A', a], ['B', b]]) {
      await (await find(driver, `.pane[data-side="${side}"] button[aria-label="Choose folder ${side}"]`)).click();
      await chooseInChooser(folder);
      await poll(async () => (await visibleWindows('^Open$')).length === 0, { what: 'the chooser closed' });
    }
    await poll(async () => (await text(driver, '.page-pair')) === 'A 1/2 / B 1/2', { what: 'both folders listed' });
  }
  const readout = async (driver) => (await text(driver, '.rgb-readout')).replace(/\s+/g, '');
  async function pointAtPaneA(driver, expected) {
    const container = await find(driver, '.pane-canvas-container:has(.pane-canvas[data-side="A"])');
    await poll(async () => {
      await driver.actions().move({ origin: container }).perform();
      return (await readout(driver)) === expected;
    }, { what: `the readout ${expected}` });
  }

  it('the toolbar holds the readout at the default size without a change of layout', T, suite.logged(async () => {
    const { driver } = suite.app;
    await openPairs(driver);
    const before = await layout(driver);
    assert.equal(before.overflow, 0, `the toolbar fits without the readout: ${JSON.stringify(before)}`);
    await pointAtPaneA(driver, 'ARGB(255,0,0)|BRGB(255,0,0)');
    assert.deepEqual(await layout(driver), before, 'the readout changes nothing of the layout');
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'folder-compare-readout.png'));
    await driver.actions().move({ origin: await find(driver, '.page-pair') }).perform();
    await poll(async () => (await readout(driver)) === 'A--|B--', { what: 'the readout hidden' });
    assert.deepEqual(await layout(driver), before, 'hiding the readout changes nothing of the layout');
  }));

  it('the readout reads the new pair after a step under a still pointer', T, suite.logged(async () => {
    const { driver } = suite.app;
    await openPairs(driver);
    await pointAtPaneA(driver, 'ARGB(255,0,0)|BRGB(255,0,0)');
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await poll(async () => (await text(driver, '.page-pair')) === 'A 2/2 / B 2/2', { what: 'the step' });
    await poll(async () => (await readout(driver)) === 'ARGB(0,0,255)|BRGB(0,255,0)', { what: 'the readout of the second pair' });
  }));

  it('the pager stays in place at two-digit positions and the similarity reads whole at the default size', T, suite.logged(async () => {
    const { driver } = suite.app;
    const names = Array.from({ length: 19 }, (_, i) => `${String(i + 1).padStart(2, '0')}.png`);
    const colours = Object.fromEntries(names.map((name) => [name, [255, 0, 0]]));
    const a = await folderOf(suite.folders.root, 'many-a', colours);
    const b = await folderOf(suite.folders.root, 'many-b', colours);
    for (const [side, folder] of [['A', a], ['B', b]]) {
      await (await find(driver, `.pane[data-side="${side}"] button[aria-label="Choose folder ${side}"]`)).click();
      await chooseInChooser(folder);
      await poll(async () => (await visibleWindows('^Open$')).length === 0, { what: 'the chooser closed' });
    }
    await poll(async () => (await text(driver, '.page-pair')) === 'A 1/19 / B 1/19', { what: 'both folders listed' });
    assert.equal((await layout(driver)).width, 1280, 'the default window width');
    const next = await find(driver, 'button[aria-label="Next image pair, or press Right Arrow / Space"]');
    const place = () => driver.executeScript(`
      const r = arguments[0].getBoundingClientRect();
      const s = document.querySelector('.compare-info-trigger');
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), cut: s.scrollWidth > s.clientWidth };`, next);
    const first = await place();
    // Real clicks at the one place the button had at the start, through 10/19.
    const window = await mainWindowId();
    for (let at = 2; at <= 11; at += 1) {
      // The button is disabled while a folder's scan ends, a moment after its list shows.
      await poll(async () => next.isEnabled(), { what: 'the next button enabled' });
      await x11('xdotool', 'mousemove', '--window', window, String(first.x), String(first.y), 'click', '1');
      const want = `A ${at}/19 / B ${at}/19`;
      await poll(async () => (await text(driver, '.page-pair')) === want, { what: `${want} by a click at one place` });
      const now = await place();
      assert.deepEqual([now.x, now.y], [first.x, first.y], `the next button moved at ${want}`);
    }
    await poll(async () => (await text(driver, '.compare-similarity')) === 'Similarity 100.0% / RMS 0.000', { what: 'the measure' });
    assert.equal((await place()).cut, false, 'the similarity text cut');
    const out = process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root;
    await x11('/usr/bin/python3', join(repoRoot, 'tests/e2e/desktop/screenshot.py'), join(out, 'folder-compare-pager.png'));
  }));
});
