// A file the program shows, overwritten by another program while the user is there: once the
// main window gains the focus again, Browse's stage, row thumbnail and size, the Folder Compare
// pair and its similarity, and the Free Compare tile show the file as it now is; a shown file
// that is gone then says so.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, chooseTab, consentGiven, dropOn, find, mainWindowId, poll, visibleWindows, x11 } from './harness.mjs';

const T = { timeout: 180000 };
const RED = [220, 30, 30];
const GREEN = [30, 200, 60];

// Another program's window, to take the focus from the main window and give it back.
async function otherWindow() {
  const child = spawn('/usr/bin/python3', ['-c', `
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="Another program")
w.set_default_size(200, 120)
w.move(1300, 700)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
`], { stdio: 'ignore' });
  const id = await poll(async () => (await visibleWindows('^Another program$'))[0], { what: 'the other program\'s window' });
  return { id, end: () => child.kill() };
}

// The colour drawn at the middle of a canvas, read from its backing store.
const centreColour = (driver, css) => driver.executeScript(`
  const c = document.querySelector(arguments[0]);
  if (!c || !c.width || !c.height) return null;
  const p = c.getContext('2d').getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
  return [p[0], p[1], p[2]];`, css);
const near = (got, want) => Array.isArray(got) && got.every((v, i) => Math.abs(v - want[i]) <= 12);
const text = async (driver, css) => (await find(driver, css)).getText();

describe('files changed by another program', () => {
  const suite = appPerSuite(consentGiven);

  it('are shown again from the file once the main window gains the focus', T, suite.logged(async () => {
    const { driver } = suite.app;
    const changing = join(suite.folders.root, 'changing');
    const fixed = join(suite.folders.root, 'fixed');
    await mkdir(changing, { recursive: true });
    await mkdir(fixed, { recursive: true });
    const a = join(changing, 'a.png');
    await writeFile(a, pngBytes(40, 30, () => RED));
    await writeFile(join(changing, 'b.png'), pngBytes(40, 30, () => [30, 60, 220]));
    await writeFile(join(fixed, 'a.png'), pngBytes(40, 30, () => RED));
    const window = await mainWindowId();
    const other = await otherWindow();
    try {
      // Shown in all three workspaces: Browse on the folder, the pair a.png / a.png, a tile of a.png.
      await dropOn(driver, '.browse-stage', [changing]);
      const row = `.browse-image-row[data-path="${a}"]`;
      await poll(async () => (await text(driver, `${row} .row-detail-line`)).includes('40 × 30'), { what: 'a.png listed at 40 × 30' });
      await poll(async () => near(await centreColour(driver, '.browse-canvas'), RED), { what: 'a.png red on the stage' });
      const thumbOf = () => driver.executeScript('return document.querySelector(arguments[0])?.getAttribute("src") ?? null;', `${row} img`);
      const firstThumb = await poll(thumbOf, { what: 'the row thumbnail' });
      const sizeBefore = await text(driver, `${row} .row-detail-line`);

      await chooseTab(driver, 'Folder Compare');
      await dropOn(driver, '[data-external-drop-zone="compare-a"]', [changing]);
      await dropOn(driver, '[data-external-drop-zone="compare-b"]', [fixed]);
      await poll(async () => (await text(driver, '.compare-similarity')) === 'Similarity 100.0% / RMS 0.000', { what: 'the pair measured alike' });

      await chooseTab(driver, 'Free Compare');
      await dropOn(driver, '.free-compare-canvas', [a]);
      await poll(async () => near(await centreColour(driver, '.board-tile-canvas'), RED), { what: 'the tile red' });

      // Another program overwrites a.png with a green picture of another size, in place.
      await x11('xdotool', 'windowactivate', '--sync', other.id);
      await writeFile(a, pngBytes(60, 20, () => GREEN));
      await x11('xdotool', 'windowactivate', '--sync', window);

      await poll(async () => near(await centreColour(driver, '.board-tile-canvas'), GREEN), { what: 'the tile green' });
      await chooseTab(driver, 'Folder Compare');
      await poll(async () => {
        const similarity = await text(driver, '.compare-similarity');
        return similarity.startsWith('Similarity') && similarity !== 'Similarity 100.0% / RMS 0.000';
      }, { what: 'the pair measured again' });
      await chooseTab(driver, 'Browse');
      await poll(async () => near(await centreColour(driver, '.browse-canvas'), GREEN), { what: 'a.png green on the stage' });
      await poll(async () => (await text(driver, `${row} .row-detail-line`)).includes('60 × 20'), { what: 'a.png listed at 60 × 20' });
      assert.notEqual(await text(driver, `${row} .row-detail-line`), sizeBefore.replace('40 × 30', '60 × 20'), 'the file size');
      await poll(async () => { const now = await thumbOf(); return now && now !== firstThumb; }, { what: 'a new row thumbnail' });

      // Gone: the stage says so, as stepping onto a missing file does.
      await x11('xdotool', 'windowactivate', '--sync', other.id);
      await rm(a);
      await x11('xdotool', 'windowactivate', '--sync', window);
      await poll(async () => (await driver.findElements(By.css('.canvas-load-failed'))).length > 0, { what: 'the failure of a.png' });
      assert.equal(await text(driver, '.canvas-load-failed'), 'Failed to load a.png.');
    } finally {
      other.end();
    }
  }));
});
