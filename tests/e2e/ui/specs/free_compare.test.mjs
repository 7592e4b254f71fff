import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCEPTED_TERMS } from '../../common/program.mjs';
import { contrast, rgbOf } from '../../common/contrast.mjs';
import { openWindow, screenshot, useFakeCore } from '../harness.mjs';

const T = { timeout: 90000 };

describe('Free Compare against the fake core', () => {
  const { core, browser } = useFakeCore();

  // The file gone before its identity is known, or a picture that does not load.
  const failures = {
    identity: () => core.fail('get_file_identity', 'No such file or directory'),
    picture: () => {
      core.assets.set('/board/x.png', { body: Buffer.from('not a picture') });
      core.script('get_file_identity', {
        value: { path: '/board/x.png', file_size: 13, modified: '2026-08-01 10:00:00', modified_unix_nanos: '1', content_signature: 'x#1',
          is_symlink: false, symlink_target_path: null },
      });
    },
  };
  for (const theme of ['light', 'dark']) for (const [cause, fail] of Object.entries(failures)) {
    it(`a tile whose ${cause} failed is readable on its tile in the ${theme} theme`, T, async () => {
      core.appState = { ...core.appState, ...ACCEPTED_TERMS, theme_mode: theme };
      core.script('shell:dialog|open', { value: ['/board/x.png'] });
      fail();
      const { page, problems } = await openWindow(browser.context, core);
      await page.locator('.workspace-tab', { hasText: 'Free Compare' }).click();
      await page.getByRole('button', { name: 'Add images' }).first().click();
      const state = page.locator('.board-tile-state.error');
      await state.waitFor();
      // What the tile's canvas shows under the text, against each part of the text.
      const { under, parts } = await page.evaluate(() => {
        const canvas = document.querySelector('.board-tile-canvas');
        const d = canvas.getContext('2d').getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data;
        // Where the canvas is left clear, the first opaque background behind it shows.
        let behind = canvas.parentElement;
        while (behind && !/^rgb\(/.test(getComputedStyle(behind).backgroundColor)) behind = behind.parentElement;
        const shown = d[3] === 255 ? `rgb(${d[0]}, ${d[1]}, ${d[2]})` : getComputedStyle(behind ?? document.body).backgroundColor;
        const named = { heading: 'strong', detail: '.board-tile-error', button: '.board-state-button' };
        return {
          under: shown,
          parts: Object.entries(named).map(([name, css]) => [name, getComputedStyle(document.querySelector(`.board-tile-state ${css}`)).color]),
        };
      });
      for (const [name, colour] of parts) {
        const ratio = contrast(rgbOf(colour), rgbOf(under));
        assert.ok(ratio >= 4.5, `${name} ${colour} on ${under}: ${ratio.toFixed(2)}:1`);
      }
      await screenshot(page, `free-compare-failed-${cause}-${theme}`);
      assert.deepEqual(problems, []);
    });
  }
});
