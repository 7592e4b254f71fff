import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pngBytes } from '../../common/png.mjs';
import { advance, openWindow, screenshot, useFakeCore } from '../harness.mjs';

// Busy shared machines: generous limits; every wait is on a condition, time moves by the clock.
const T = { timeout: 90000 };

const PICTURE = pngBytes(400, 200, (x) => (x < 200 ? [200, 40, 40] : [40, 60, 200]));
const SESSION = {
  pinId: 'p1', snapshotPath: '/pins/p1.png', sourceKind: 'single', sourceTitle: '<b>p1</b>.png',
  initialWidth: 400, initialHeight: 200, capturedCssWidth: 400, capturedCssHeight: 200,
  snapshotPixelWidth: 400, snapshotPixelHeight: 200, initialOpacity: 0.8, alwaysOnTop: true, focus: true, createdAt: 1,
};

describe('pin window and control strip against the fake core', () => {
  const { core, browser } = useFakeCore();

  async function routePictures(page, missing = false) {
    await page.route('**/asset?path=**', (route) =>
      missing ? route.fulfill({ status: 404, body: '' }) : route.fulfill({ status: 200, contentType: 'image/png', body: PICTURE }),
    );
  }

  // The strip first (so the pin finds it), then the pin; both at their window sizes.
  async function openPair({ session = SESSION, pinWidth = 400, missingPicture = false } = {}) {
    core.script('get_pin_session', { value: session });
    core.script('shell:window|list', { value: [{ label: 'pin-p1', visible: true }, { label: 'pin-controls-p1', visible: false }] });
    const strip = await openWindow(browser.context, core, { label: 'pin-controls-p1', view: 'pin-controls' });
    await strip.page.setViewportSize({ width: 386, height: 44 });
    await strip.page.getByRole('button', { name: 'Close pinned image' }).waitFor();
    const pinPage = await browser.context.newPage();
    await pinPage.setViewportSize({ width: pinWidth, height: 200 });
    await routePictures(pinPage, missingPicture);
    const pin = { page: pinPage, problems: [] };
    pinPage.on('pageerror', (error) => pin.problems.push(error.message));
    await pinPage.goto(core.pageUrl({ label: 'pin-p1', view: 'pin' }));
    await core.waitForCall('set_pin_controls_enabled');
    await advance(pinPage, 100);
    return { strip, pin };
  }

  const ofPin = (cmd) => core.calls.filter((c) => c.label === 'pin-p1' && c.cmd === cmd);
  const statesSent = () => ofPin('shell:event|emit_to').filter((c) => c.args.event === 'pin:state').map((c) => c.args.payload);

  it('starts with opacity, configure, the watch at 1700 ms and the enabled flag, and hides the strip it finds', T, async () => {
    const { pin, strip } = await openPair();
    const order = core.calls.filter((c) => c.label === 'pin-p1').map((c) => c.cmd);
    const at = (cmd) => order.indexOf(cmd);
    assert.ok(at('set_pin_window_opacity') >= 0 && at('set_pin_window_opacity') < at('configure_pin_content_window'), order.join());
    assert.ok(at('configure_pin_content_window') < at('start_pin_controls_monitor'), order.join());
    assert.ok(at('start_pin_controls_monitor') < at('set_pin_controls_enabled'), order.join());
    assert.deepEqual(ofPin('start_pin_controls_monitor')[0].args, { pinId: 'p1', contentHideDelayMs: 1700 });
    assert.equal(ofPin('set_pin_window_opacity')[0].args.opacity, 0.8);
    assert.equal(ofPin('configure_pin_content_window').length, 1);
    assert.deepEqual(ofPin('shell:window|handle_close_requests').map((c) => c.args), [{ handle: true }]);
    assert.ok(ofPin('shell:window|hide').some((c) => c.args.label === 'pin-controls-p1'));
    // The strip mirrors the pin: 80 % from the session.
    await strip.page.getByText('80%').waitFor();

    const hides = ofPin('shell:window|hide').length;
    core.emit('pin:controls-created', { pinId: 'p1' });
    await waitFor(() => ofPin('shell:window|hide').length > hides, 'the strip hidden again');
    assert.equal(ofPin('configure_pin_content_window').length, 1, 'configured once per session');
    assert.deepEqual(pin.problems, []);
    await screenshot(pin.page, 'pin-window');
    await screenshot(strip.page, 'pin-strip-full');
  });

  it('carries the slider to the pin and back, once per frame', T, async () => {
    const { pin, strip } = await openPair();
    await strip.page.locator('input[type=range]').fill('35');
    await strip.page.getByText('35%').waitFor();
    await waitFor(async () => {
      await advance(pin.page, 20);
      return ofPin('set_pin_window_opacity').some((c) => c.args.opacity === 0.35);
    }, 'the pin applying 0.35');
    await waitFor(() => statesSent().some((s) => s.opacity === 0.35), 'the state mirrored back');
    assert.equal(await strip.page.locator('input[type=range]').inputValue(), '35');
  });

  // The core answers every layout update with a placement event, also for an unchanged placement.
  it('asks for a new strip layout only when a placement changes the strip mode', T, async () => {
    const { pin } = await openPair({ pinWidth: 300 });
    const layouts = () => ofPin('update_pin_controls_layout').map((c) => c.args.controlsMode);
    // The start sends its last layout after the show and two frames: count from there.
    await waitFor(async () => {
      await advance(pin.page, 20);
      const calls = core.calls.filter((c) => c.label === 'pin-p1').map((c) => c.cmd);
      const shown = calls.indexOf('focus_app_process');
      return shown >= 0 && calls.slice(shown).includes('update_pin_controls_layout');
    }, 'the layout after the pin showed');
    assert.equal(layouts().at(-1), 'compact', 'the compact strip inside a 300 px pin');
    const place = async (placement) => {
      const enabled = ofPin('set_pin_controls_enabled').length;
      core.emit('pin:controls-placement-changed', { pinId: 'p1', placement });
      await waitFor(() => ofPin('set_pin_controls_enabled').length > enabled, `enabled sent for ${placement}`);
      await advance(pin.page, 50);
    };
    const before = layouts().length;
    await place('overlay-inside');
    assert.equal(layouts().length, before, 'the same placement asks for nothing');
    await place('below-external');
    await waitFor(() => layouts().length === before + 1, 'one layout for the new mode');
    assert.equal(layouts().at(-1), 'full');
    for (let i = 0; i < 3; i += 1) await place('below-external');
    assert.equal(layouts().length, before + 1, 'the echo of that layout asks for nothing');
  });

  it('gives a narrow pin the minimal strip, whose only button closes the pin', T, async () => {
    const { pin, strip } = await openPair({ pinWidth: 250 });
    await advance(pin.page, 100);
    await waitFor(() => ofPin('update_pin_controls_layout').some((c) => c.args.controlsMode === 'minimal'), 'minimal layout');
    await strip.page.waitForFunction(() => document.querySelectorAll('.pin-controls button').length === 1);
    assert.equal(await strip.page.getByRole('button').getAttribute('aria-label'), 'Close pinned image');
    await screenshot(strip.page, 'pin-strip-minimal');
    await strip.page.keyboard.press('Escape');
    await core.waitForCall('exit_if_no_visible_content_windows');
  });

  const CLOSE_FLOW = [
    'prepare_pin_window_close',
    'stop_pin_controls_monitor',
    'shell:window|destroy',
    'delete_pin_session',
    'delete_pin_snapshot',
    'exit_if_no_visible_content_windows',
    'shell:window|close',
  ];

  for (const [how, press] of [
    ['Escape on the pin', async ({ pin }) => {
      await pin.page.getByRole('button', { name: 'Pinned image window' }).focus();
      await pin.page.keyboard.press('Escape');
      await pin.page.keyboard.press('Escape');
    }],
    ['the strip close button', async ({ strip }) => {
      await strip.page.getByRole('button', { name: 'Close pinned image' }).click();
      await strip.page.getByRole('button', { name: 'Close pinned image' }).click();
    }],
    ['the window manager', async () => core.emit('shell:close-requested', {})],
  ]) {
    it(`closes once and in order by ${how}`, T, async () => {
      const pair = await openPair();
      await pair.pin.page.evaluate((record) => localStorage.setItem('vistelo.pin.session.p1', record), JSON.stringify(SESSION));
      core.calls.length = 0;
      await press(pair);
      await core.waitForCall('shell:window|close');
      const flow = core.calls.filter((c) => c.label === 'pin-p1' && CLOSE_FLOW.includes(c.cmd));
      assert.deepEqual(flow.map((c) => c.cmd), CLOSE_FLOW);
      assert.equal(flow[2].args.label, 'pin-controls-p1');
      assert.deepEqual(flow[4].args, { path: '/pins/p1.png' });
      assert.deepEqual(flow[6].args, {});
      assert.equal(await pair.pin.page.evaluate(() => localStorage.getItem('vistelo.pin.session.p1')), null);
    });
  }

  it('lets a second close request through to the window while the close flow runs', T, async () => {
    await openPair();
    let release;
    core.script('delete_pin_session', { gate: new Promise((resolve) => { release = resolve; }), value: null });
    core.calls.length = 0;
    core.emit('shell:close-requested', {});
    await core.waitForCall('delete_pin_session');
    core.emit('shell:close-requested', {});
    await core.waitForCall('shell:window|close');
    assert.equal(ofPin('exit_if_no_visible_content_windows').length, 0, 'the flow is still held');
    release();
    // The flow ends with its own close (this fake keeps the page); it ran only once.
    await core.waitForCall('shell:window|close', 2);
    assert.equal(ofPin('prepare_pin_window_close').length, 1);
  });

  it('re-lays out the strip once per frame when the window moves, except while it is dragged', T, async () => {
    const { pin } = await openPair();
    await advance(pin.page, 100);
    const layouts = () => ofPin('update_pin_controls_layout').length;
    // Events arrive in order: once the page has answered this one, the moves before it are in.
    const delivered = async () => {
      const enabled = ofPin('set_pin_controls_enabled').length;
      core.emit('pin:controls-placement-changed', { pinId: 'p1', placement: 'overlay-inside' });
      await waitFor(() => ofPin('set_pin_controls_enabled').length > enabled, 'the page caught up');
    };
    const layoutsForTwoMoves = async () => {
      const before = layouts();
      for (const x of [10, 20]) core.emit('shell:window-moved', { x, y: 5 });
      await delivered();
      await advance(pin.page, 50);
      // The frame's layout call travels to the core like any other: wait until it is in.
      await delivered();
      return layouts() - before;
    };
    assert.equal(await layoutsForTwoMoves(), 1, 'one layout for two moves in a frame');
    // A press alone, or a double click, moves nothing: the move starts with the first
    // movement while the button is held.
    await pin.page.mouse.move(200, 100);
    await pin.page.mouse.down();
    await pin.page.mouse.up();
    await pin.page.mouse.dblclick(200, 100);
    await delivered();
    assert.equal(ofPin('start_pin_content_drag').length, 0, 'no move without a movement');
    await pin.page.mouse.down();
    await pin.page.mouse.move(204, 102);
    await core.waitForCall('start_pin_content_drag');
    assert.equal(await layoutsForTwoMoves(), 0, 'none while the window is dragged');
    await pin.page.mouse.up();
    const interactions = ofPin('set_pin_interaction_state').length;
    core.emit('pin:window-drag-ended', { pinId: 'p1' });
    await waitFor(() => ofPin('set_pin_interaction_state').length > interactions, 'the drag over');
    assert.equal(await layoutsForTwoMoves(), 1, 'again after the drag');
  });

  it('toggles actual size and fit at every double click, also within one series of clicks', T, async () => {
    // Narrower than the picture: actual size can be panned, fit cannot.
    const { pin } = await openPair({ pinWidth: 200 });
    await pin.page.mouse.move(100, 100);
    // A series of clicks at one place counts on (the platform counts clicks three and four of
    // two quick double clicks so): every second click ends a double click.
    for (const [count, canPan] of [[2, true], [4, false], [6, true], [2, false]]) {
      for (const clickCount of [count - 1, count]) {
        await pin.page.mouse.down({ clickCount });
        await pin.page.mouse.up({ clickCount });
      }
      await waitFor(() => statesSent().at(-1)?.canPan === canPan, `${canPan ? 'actual size' : 'fit'} after click ${count}`);
    }
    assert.deepEqual(pin.problems, []);
  });

  it('ignores commands for another pin and carries out one without a pin id', T, async () => {
    const { pin } = await openPair();
    await advance(pin.page, 100);
    const before = statesSent().length;
    core.emit('pin:control-command', { action: 'zoom-in', pinId: 'p2' });
    core.emit('pin:control-command', { action: 'toggle-inspect' });
    await waitFor(() => statesSent().length > before, 'a state after the command');
    const sent = statesSent().slice(before);
    assert.ok(sent.every((s) => s.interactionMode === 'inspect'), JSON.stringify(sent));
    assert.ok(ofPin('set_pin_controls_enabled').at(-1).args.enabled === false, 'inspect inside the pin disables the strip');
  });

  // The strip hiding for a rest or the pointer leaving ends inspecting; pan mode stays until
  // the user turns it off.
  for (const [action, mode, reason, after] of [
    ['toggle-pan', 'pan', 'idle', 'pan'],
    ['toggle-pan', 'pan', 'outside', 'pan'],
    ['toggle-inspect', 'inspect', 'idle', 'default'],
  ]) {
    it(`is in ${after} mode when the strip hides (${reason}) in ${mode} mode`, T, async () => {
      const { pin } = await openPair();
      core.emit('pin:control-command', { action, pinId: 'p1' });
      await waitFor(() => ofPin('set_pin_interaction_state').at(-1)?.args.interactionMode === mode, `${mode} mode`);
      await waitFor(() => statesSent().at(-1)?.interactionMode === mode, 'the strip told');
      const before = statesSent().length;
      core.emit('pin:controls-hidden', { pinId: 'p1', reason });
      await waitFor(() => statesSent().length > before, 'the strip told after it hid');
      assert.equal(statesSent().at(-1).interactionMode, after);
      assert.equal(ofPin('set_pin_interaction_state').at(-1).args.interactionMode, after);
      assert.deepEqual(pin.problems, []);
    });
  }

  for (const [name, setup, text] of [
    ['no session anywhere', { session: null }, 'Pinned image data is unavailable.'],
    ['a stored record that does not parse', { session: null, stored: '{"pinId": "p1",' }, 'Pinned image data is unavailable.'],
    ['a session whose picture is gone', { missingPicture: true }, 'Image load failed'],
  ]) {
    it(`shows a message for ${name}`, T, async () => {
      if (setup.stored) {
        const { page } = await openWindow(browser.context, core, { label: 'scratch', view: 'pin-controls' });
        await page.evaluate((record) => localStorage.setItem('vistelo.pin.session.p1', record), setup.stored);
        await page.close();
      }
      core.script('get_pin_session', { value: setup.session === undefined ? SESSION : setup.session });
      const page = await browser.context.newPage();
      await routePictures(page, setup.missingPicture);
      await page.goto(core.pageUrl({ label: 'pin-p1', view: 'pin' }));
      await page.locator('.pin-message').getByText(text, { exact: true }).waitFor();
      assert.equal(await page.locator('.pin-window b').count(), 0);
    });
  }
});

// Polls a condition the fake core's log or a page answers; bounded, no fixed sleeps.
async function waitFor(condition, what, timeout = 20000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}
