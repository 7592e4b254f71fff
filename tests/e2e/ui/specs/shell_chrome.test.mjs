import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openWindow, screenshot, useFakeCore } from '../harness.mjs';
import { ACCEPTED_TERMS } from '../../common/program.mjs';

// The machines here are shared and busy: generous limits, no timing assertions.
const T = { timeout: 90000 };

const ACCEPTED = ACCEPTED_TERMS;

// What has the keyboard focus, in words a failure message can show.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return { where: 'body', name: 'body' };
    const where = element.closest('.legal-consent-modal') ? 'dialog' : 'page';
    const name = element.id || element.className || element.tagName;
    return { where, name: `${name}:${element.textContent?.trim() ?? ''}` };
  });
}

async function activeTab(page) {
  return page.locator('.workspace-tab.active').textContent();
}

// Computed colours once any transition has run to its end, so a hover is read at its final value.
function colours(locator) {
  return locator.evaluate((element) => {
    for (const animation of element.getAnimations()) animation.finish();
    const style = getComputedStyle(element);
    return { color: style.color, background: style.backgroundColor };
  });
}

function rectOf(locator) {
  return locator.evaluate((element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  });
}

describe('window chrome against the fake core', () => {
  const { core, browser } = useFakeCore();

  it('the consent dialog holds the keyboard until agreed', T, async () => {
    const { page, problems } = await openWindow(browser.context, core);
    await page.locator('.legal-consent-modal').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'legal-consent-confirm');
    assert.equal(await page.locator('.app-shell').getAttribute('inert'), '');

    // Five stops: checkbox, two links, decline, agree; Tab and Shift+Tab wrap around inside.
    const forward = [];
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      forward.push(await focused(page));
    }
    assert.deepEqual(forward.filter((f) => f.where !== 'dialog'), [], JSON.stringify(forward));
    // order[k]: the stop k presses of Tab away from the checkbox.
    const order = [forward[4], ...forward.slice(0, 4)].map((f) => f.name);
    assert.equal(order[0], 'legal-consent-confirm:');
    assert.equal(new Set(order).size, 5, order.join(' | '));
    forward.forEach((f, i) => assert.equal(f.name, order[(i + 1) % 5], `Tab ${i + 1}`));

    const backward = [];
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Shift+Tab');
      backward.push(await focused(page));
    }
    assert.deepEqual(backward.filter((f) => f.where !== 'dialog'), [], JSON.stringify(backward));
    backward.forEach((f, i) => assert.equal(f.name, order[(((12 - (i + 1)) % 5) + 5) % 5], `Shift+Tab ${i + 1}`));

    // Focus that left for the page itself (a press on the dialog's text) comes back on Tab.
    await page.locator('.legal-consent-modal p').click();
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).where, 'dialog');

    // Enter on every stop: links open, decline asks to close, agree only nudges; no tab
    // switches and nothing is saved.
    for (let i = 0; i < 5; i += 1) {
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
    }
    await core.waitForCall('open_external_url', 2);
    await core.waitForCall('shell:window|close');
    await page.locator('.legal-consent-check.nudge').waitFor();

    // Nothing behind the dialog can be reached: not by focus from a script, not by a press.
    const tab = page.locator('.workspace-tab', { hasText: 'Free Compare' });
    await tab.evaluate((element) => element.focus());
    assert.notEqual((await focused(page)).where, 'page');
    await page.keyboard.press('Enter');
    const box = await rectOf(tab);
    await page.mouse.click(box.left + box.width / 2, box.top + box.height / 2);
    await page.mouse.click(5, 20);
    assert.equal(await activeTab(page), 'Browse');
    assert.equal(core.callsOf('save_app_state').length, 0);
    assert.equal(core.callsOf('shell:window|start_dragging').length, 0);

    // Agreeing with the keyboard alone, then the page takes the keyboard again.
    await page.locator('#legal-consent-confirm').focus();
    await page.keyboard.press('Space');
    assert.equal(await page.locator('#legal-consent-confirm').isChecked(), true);
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('Tab');
    assert.match((await focused(page)).name, /^legal-consent-primary/);
    await page.keyboard.press('Enter');
    const agreed = await core.waitForCall('save_app_state');
    assert.equal(agreed.args.state.accepted_legal_revision, '2026-07-01');
    assert.equal(agreed.args.state.last_tab, 'single');
    await page.locator('.legal-consent-backdrop').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.app-shell').getAttribute('inert'), null);

    let reached = null;
    for (let i = 0; i < 6 && !reached; i += 1) {
      await page.keyboard.press('Tab');
      const now = await focused(page);
      if (now.name.endsWith(':Free Compare')) reached = now;
    }
    assert.ok(reached, 'Tab never reached the Free Compare tab');
    await page.keyboard.press('Enter');
    assert.equal(await activeTab(page), 'Free Compare');
    const saved = await core.waitForCall('save_app_state', 2);
    assert.equal(saved.args.state.last_tab, 'multi');
    assert.deepEqual(problems, []);
  });

  it('the header moves and maximises the window from its empty parts only', T, async () => {
    core.appState = { ...core.appState, ...ACCEPTED };
    const { page, problems } = await openWindow(browser.context, core);
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
    await core.waitForCall('save_app_state');
    const drags = () => core.callsOf('shell:window|start_dragging').length;

    // A press and a move with the button held, on the header's own padding and on the empty
    // brand box; a click that does not move starts nothing.
    const pressAndMove = async (x, y, options) => {
      await page.mouse.move(x, y);
      await page.mouse.down(options);
      await page.mouse.move(x + 30, y + 20);
      await page.mouse.up(options);
    };
    await page.mouse.click(5, 20);
    await pressAndMove(5, 20);
    assert.deepEqual((await core.waitForCall('shell:window|start_dragging')).args, { label: 'main' });
    const brand = await rectOf(page.locator('.app-brand'));
    await pressAndMove(brand.left + brand.width / 2, brand.top + brand.height / 2);
    await core.waitForCall('shell:window|start_dragging', 2);

    // Presses on controls are theirs; each is followed by a call it makes itself, sent after
    // any drag request the press would have caused.
    const saves = core.callsOf('save_app_state').length;
    await page.locator('.workspace-tab', { hasText: 'Folder Compare' }).click();
    await core.waitForCall('save_app_state', saves + 1);
    const group = await rectOf(page.locator('.app-workspaces'));
    await pressAndMove(group.left + 1.5, group.top + group.height / 2);
    await page.locator('.skill-download-button').click();
    await core.waitForCall('open_external_url');
    await pressAndMove(5, 20, { button: 'right' });
    await page.locator('.workspace-tab', { hasText: 'Browse' }).click();
    await core.waitForCall('save_app_state', saves + 2);
    assert.equal(drags(), 2);

    // A double press toggles maximise.
    await page.mouse.dblclick(5, 20);
    assert.deepEqual((await core.waitForCall('shell:window|toggle_maximize')).args, { label: 'main' });
    assert.equal(drags(), 2);
    assert.deepEqual(problems, []);
  });

  it('the tab frame stays centred at its tabs width, and the skill button keeps its colours', T, async () => {
    core.appState = { ...core.appState, ...ACCEPTED };
    const { page, problems } = await openWindow(browser.context, core);
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });

    for (const width of [1280, 800]) {
      await page.setViewportSize({ width, height: 600 });
      await page.mouse.move(width / 2, 400);
      await screenshot(page, `chrome-main-${width}`);
      const group = await rectOf(page.locator('.app-workspaces'));
      const tabs = await page.locator('.workspace-tab').evaluateAll((elements) =>
        elements.map((element) => {
          const r = element.getBoundingClientRect();
          return { left: r.left, right: r.right, width: r.width };
        }),
      );
      const brand = await rectOf(page.locator('.app-brand'));
      const actions = await rectOf(page.locator('.app-global-actions'));
      const gap = await page.locator('.app-topbar').evaluate((element) => parseFloat(getComputedStyle(element).columnGap));
      // Frame hugs its tabs: the same small inset on both ends.
      const insetLeft = tabs[0].left - group.left;
      const insetRight = group.right - tabs[tabs.length - 1].right;
      assert.ok(insetLeft <= 4 && Math.abs(insetLeft - insetRight) <= 1, `${width}: insets ${insetLeft} / ${insetRight}`);
      // Centred in the middle grid column.
      const columnCentre = (brand.right + gap + actions.left - gap) / 2;
      const centre = (group.left + group.right) / 2;
      assert.ok(Math.abs(centre - columnCentre) <= 1, `${width}: frame centre ${centre}, column centre ${columnCentre}`);
      const narrowest = Math.min(...tabs.map((t) => t.width));
      if (width >= 860) assert.ok(narrowest >= 136, `${width}: tab of ${narrowest} px`);
      else assert.ok(narrowest < 136, `${width}: tabs kept their 136 px minimum`);
    }

    // Hover: a plain button takes the generic hover, the accent one keeps its colours.
    await page.setViewportSize({ width: 1280, height: 600 });
    const settings = page.locator('.settings-button');
    const skill = page.locator('.skill-download-button');
    const settingsRest = await colours(settings);
    const skillRest = await colours(skill);
    await settings.hover();
    assert.notDeepEqual(await colours(settings), settingsRest, 'the hover did not take');
    await skill.hover();
    assert.deepEqual(await colours(skill), skillRest);
    await screenshot(page, 'chrome-skill-hover-1280');
    assert.deepEqual(problems, []);
  });

  it('the consent dialog keeps its links and agree button in accent colours under the pointer', T, async () => {
    const { page: first, problems } = await openWindow(browser.context, core);
    await first.locator('.legal-consent-modal').waitFor();
    await first.mouse.move(2, 2);
    const accent = await first.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.color = 'var(--accent-hover)';
      document.body.append(probe);
      const value = getComputedStyle(probe).color;
      probe.remove();
      return value;
    });
    const link = first.locator('.legal-consent-link').first();
    const linkRest = await colours(link);
    await link.hover();
    assert.deepEqual(await colours(link), linkRest);
    const agree = first.locator('.legal-consent-primary');
    await agree.hover();
    assert.deepEqual(await colours(agree), { color: 'rgb(255, 255, 255)', background: accent });
    await screenshot(first, 'chrome-consent-agree-hover-1280');
    await first.setViewportSize({ width: 800, height: 600 });
    await screenshot(first, 'chrome-consent-800');
    assert.deepEqual(problems, []);
  });
});
