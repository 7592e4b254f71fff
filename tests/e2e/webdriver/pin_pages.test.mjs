// The pin page and its strip in the real program, seen from the X display: the strip in each of
// its modes (light and dark, as pictures), drags in pan mode panning the picture through rests
// and never moving the window, a drag on the picture moving the window with the strip away
// meanwhile, the slider changing the window's opacity, and Escape closing pin and strip, after
// which the program ends when nothing else is shown.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { pngBytes } from '../common/png.mjs';
import { appPerSuite, bridgeCall, geometry, mainWindowId, pinEvents, poll, recordPinEvents, windowsNamed, x11 } from './harness.mjs';

const T = { timeout: 120000 };
const artefacts = () => process.env.VISTELO_WD_LOG_DIR ?? process.env.TMPDIR ?? '/tmp';

async function opacityOf(id) {
  const match = /= (\d+)/.exec(await x11('xprop', '-id', id, '_NET_WM_WINDOW_OPACITY').catch(() => ''));
  return match ? Number(match[1]) / 0xffffffff : 1;
}

async function picture(name) {
  await x11('/usr/bin/python3', join(import.meta.dirname, '..', 'desktop', 'screenshot.py'), join(artefacts(), name));
}

// Moves the pointer in small steps, so the window system sees a motion and not a jump.
async function glide(from, to, steps = 8) {
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await x11('xdotool', 'mousemove', String(x), String(y));
  }
}

const quarters = (px, py) => (px < 320 ? [210, 50, 50] : py < 200 ? [40, 150, 70] : [40, 70, 210]);

// The screen's colour at one point, as the X server has it.
async function pixel({ x, y }) {
  const text = await x11('/usr/bin/import', '-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-');
  const match = /\((\d+),(\d+),(\d+)/.exec(text.split('\n')[1] ?? '');
  return match ? match.slice(1, 4).map(Number) : null;
}

// Runs `work` with the driver on the page of pin `id` (or of its strip, `view` "pin-controls"),
// then back on the window it was on.
async function onPinPage(driver, id, work, view = 'pin') {
  const back = await driver.getWindowHandle();
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    if ((await driver.getCurrentUrl()).includes(`view=${view}&id=${id}`)) {
      try {
        return await work();
      } finally {
        await driver.switchTo().window(back);
      }
    }
  }
  await driver.switchTo().window(back);
  throw new Error(`no ${view} page of pin ${id}`);
}

const near = (got, want) => got !== null && got.every((v, i) => Math.abs(v - want[i]) <= 8);

function pinPagesSuite(theme) {
  describe(`pin pages in the real program (${theme})`, () => {
    // WebKitGTK takes the page's colour scheme from the GTK theme.
    before(() => {
      if (theme === 'dark') process.env.GTK_THEME = 'Adwaita:dark';
    });
    after(() => {
      delete process.env.GTK_THEME;
    });
    const suite = appPerSuite(async () => {
      await mainWindowId();
    });
    const call = async (cmd, args = {}) => {
      const answer = await bridgeCall(suite.app.driver, cmd, args);
      assert.ok(answer.ok, `${cmd}: ${JSON.stringify(answer)}`);
      return answer.value;
    };

    // A pin as the core opens its own: the session file, the window, then the strip.
    async function openPin(id, { x, y, width, height, captured, paint = quarters }) {
      const image = join(suite.folders.root, `${id}.png`);
      await writeFile(image, pngBytes(640, 400, paint));
      const sessions = join(suite.folders.visteloCache, 'pin-sessions');
      await mkdir(sessions, { recursive: true });
      await writeFile(join(sessions, `${id}.json`), JSON.stringify({
        pinId: id, snapshotPath: image, sourceKind: 'single', sourceTitle: 'pin.png', initialWidth: width,
        initialHeight: height, capturedCssWidth: captured ? 640 : 0, capturedCssHeight: captured ? 400 : 0,
        snapshotPixelWidth: 640, snapshotPixelHeight: 400, initialOpacity: 1.0, alwaysOnTop: true, focus: true,
        createdAt: Date.now(),
      }));
      await call('shell:window|create', {
        label: `pin-${id}`, url: `/?view=pin&id=${id}`, title: 'Vistelo Pin', width, height, x, y,
        decorations: false, alwaysOnTop: true, skipTaskbar: true, visibleOnAllWorkspaces: true,
      });
      const pin = await poll(async () => (await windowsNamed('Vistelo Pin', { visible: true }))[0], { what: `pin ${id} shown` });
      await call('create_pin_controls_window', { pinId: id, controlsMode: 'full', alwaysOnTop: true });
      const strip = await poll(async () => (await windowsNamed('Vistelo Pin Controls'))[0], { what: 'the strip made' });
      // The page hides the strip it finds; the pointer brings it back.
      await poll(async () => !(await windowsNamed('Vistelo Pin Controls', { visible: true })).includes(strip),
        { what: 'the strip hidden by the page' });
      return { pin, strip };
    }

    async function pointOnto(box, strip) {
      await x11('xdotool', 'mousemove', '3', '3');
      await poll(async () => {
        await glide({ x: 3, y: 3 }, { x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) + Math.floor(Math.random() * 3) }, 3);
        return (await windowsNamed('Vistelo Pin Controls', { visible: true })).includes(strip);
      }, { what: 'the strip shown over the pin', timeout: 30000 });
    }

    it('shows the strip in its three modes by the pin width', T, suite.logged(async () => {
      // As tall as the screen allows: the strip has no room outside and sits inside the pin.
      const { pin, strip } = await openPin('modes', { x: 500, y: 24, width: 400, height: 952, captured: false });
      for (const [width, mode, stripWidth] of [[400, 'full', 386], [300, 'compact', 254], [250, 'minimal', 56]]) {
        await x11('xdotool', 'windowsize', pin, String(width), '952');
        const box = await poll(async () => {
          const g = await geometry(pin);
          return g && g.width === width && g;
        }, { what: `pin ${width} wide` });
        await pointOnto(box, strip);
        // The strip takes its new width and its new place in two steps: wait for both.
        await poll(async () => {
          const g = await geometry(strip);
          return g && g.width === stripWidth && g.y >= box.y && g.y + g.height <= box.y + box.height;
        }, { what: `the ${mode} strip, ${stripWidth} px wide, inside the pin ${JSON.stringify(box)}` });
        await picture(`pin-strip-${mode}-${theme}.png`);
      }
      await call('stop_pin_controls_monitor', { pinId: 'modes' });
      await call('shell:window|destroy', { label: 'pin-controls-modes' });
      await call('shell:window|destroy', { label: 'pin-modes' });
      await poll(async () => (await windowsNamed('Vistelo Pin', { visible: true })).length === 0, { what: 'the pin gone' });
    }));

    if (theme !== 'light') return;

    it('toggles actual size and fit by a double click in the default mode, moving nothing', T, suite.logged(async () => {
      // A stripe along the picture's left edge: on screen when fitted, cut off at actual size.
      const stripe = (px) => (px < 100 ? [210, 50, 50] : [90, 90, 90]);
      const { pin } = await openPin('zoom', { x: 300, y: 200, width: 400, height: 250, captured: true, paint: stripe });
      const box = await poll(() => geometry(pin), { what: 'pin geometry' });
      const probe = { x: box.x + 30, y: box.y + 125 };
      await poll(async () => near(await pixel(probe), [210, 50, 50]), { what: 'the picture fitted' });
      // Each pair at its own place, so that each starts a series of clicks of its own.
      for (const [colour, what, dx] of [[[90, 90, 90], 'actual size', 200], [[210, 50, 50], 'fitted again', 300]]) {
        await x11('xdotool', 'mousemove', String(box.x + dx), String(box.y + 125));
        await x11('xdotool', 'click', '--repeat', '2', '--delay', '80', '1');
        await poll(async () => near(await pixel(probe), colour), { what: `${what} after a double click (${await pixel(probe)})` });
      }
      // Two double clicks at one place, the second soon after the first: the platform counts
      // its clicks as three and four of one series, and each pair still toggles.
      const driver = suite.app.driver;
      await onPinPage(driver, 'zoom', () => driver.executeScript(
        'window.__clicks = 0; document.addEventListener("click", () => { window.__clicks += 1; }, true);'));
      await x11('xdotool', 'mousemove', String(box.x + 250), String(box.y + 125));
      await x11('xdotool', 'click', '--repeat', '2', '--delay', '80', '1', 'sleep', '0.3', 'click', '--repeat', '2', '--delay', '80', '1');
      await onPinPage(driver, 'zoom', () => poll(async () => (await driver.executeScript('return window.__clicks')) === 4,
        { what: 'four clicks on the pin page' }));
      await poll(async () => near(await pixel(probe), [210, 50, 50]), { what: `fitted after two quick double clicks (${await pixel(probe)})` });
      const after = await geometry(pin);
      assert.deepEqual([after.x, after.y], [box.x, box.y], 'the double clicks moved nothing');
      await picture('pin-double-click-light.png');
      await call('stop_pin_controls_monitor', { pinId: 'zoom' });
      await call('shell:window|destroy', { label: 'pin-controls-zoom' });
      await call('shell:window|destroy', { label: 'pin-zoom' });
      await poll(async () => (await windowsNamed('Vistelo Pin', { visible: true })).length === 0, { what: 'the pin gone' });
    }));

    it('pans in pan mode at every speed and after every rest until pan mode is turned off', T, suite.logged(async () => {
      const { driver } = suite.app;
      await recordPinEvents(driver);
      // 640 x 400 at actual size in a 400 x 250 window: 120 px of it beyond each side.
      const { pin, strip } = await openPin('pan', { x: 300, y: 200, width: 400, height: 250, captured: true });
      const box = await poll(() => geometry(pin), { what: 'pin geometry' });
      await pointOnto(box, strip);
      const onStrip = (work) => onPinPage(driver, 'pan', work, 'pin-controls');
      const press = (label) => onStrip(async () => (await driver.findElement(By.css(`button[aria-label="${label}"]`))).click());
      const PAN = 'Hold left mouse button and drag to pan';
      const panOn = () => onStrip(async () =>
        (await driver.findElement(By.css(`button[aria-label="${PAN}"]`)).getAttribute('class')).includes('active'));
      await press('Actual size 1:1');
      await onStrip(() => poll(async () => driver.findElement(By.css(`button[aria-label="${PAN}"]`)).isEnabled(),
        { what: 'the pan button enabled once the picture overhangs' }));
      await press(PAN);
      await poll(panOn, { what: 'pan mode on' });

      // At (150, 60) in the window: picture pixel (270, 135) at rest, red; 100 px of pan to the
      // left brings (370, 135) there, green.
      const probe = { x: box.x + 150, y: box.y + 60 };
      const red = [210, 50, 50], green = [40, 150, 70];
      let left = false;
      // A drag of `steps` moves; none is one xdotool command, press to release in a moment.
      const drag = async (steps, what) => {
        left = !left;
        const from = { x: box.x + (left ? 250 : 150), y: box.y + 125 };
        const to = { x: from.x + (left ? -100 : 100), y: from.y };
        if (steps === 0) {
          await x11('xdotool', 'mousemove', String(from.x), String(from.y), 'mousedown', '1',
            'mousemove', String(to.x), String(to.y), 'mouseup', '1');
        } else {
          await x11('xdotool', 'mousemove', String(from.x), String(from.y));
          await x11('xdotool', 'mousedown', '1');
          await glide(from, to, steps);
          await x11('xdotool', 'mouseup', '1');
        }
        await poll(async () => near(await pixel(probe), left ? green : red), { what: `the picture panned ${what} (${await pixel(probe)})` });
        const g = await geometry(pin);
        assert.deepEqual([g.x, g.y], [box.x, box.y], `the window moved by the drag ${what}`);
      };
      const strips = async (reason) => (await pinEvents(driver))
        .filter((e) => e.event === 'pin:controls-hidden' && e.payload.pinId === 'pan' && e.payload.reason === reason).length;

      await drag(0, 'in a flick');
      await drag(8, 'at a hand\'s pace');
      // The pointer rests until the strip hides for the rest, then drags again, slowly.
      const rests = await strips('idle');
      await poll(async () => (await strips('idle')) > rests, { what: 'the strip hidden after the rest', timeout: 30000 });
      await drag(24, 'slowly after a rest');
      await drag(0, 'in a flick after a rest');
      // Away from the pin and back.
      await x11('xdotool', 'mousemove', '3', '3');
      await poll(async () => (await pinEvents(driver)).filter((e) => e.event === 'pin:pointer-region-changed' &&
        e.payload.pinId === 'pan').at(-1)?.payload.region === 'outside', { what: 'the pointer seen off the pin' });
      await drag(8, 'after the pointer left the pin');
      assert.equal(await panOn(), true, 'pan mode still on');
      await picture('pin-pan-light.png');

      // Turned off, a drag moves the window again.
      await pointOnto(box, strip);
      await press(PAN);
      await poll(async () => !(await panOn()), { what: 'pan mode off' });
      const start = { x: box.x + 200, y: box.y + 125 };
      await x11('xdotool', 'mousemove', String(start.x), String(start.y), 'mousedown', '1');
      await glide(start, { x: start.x + 80, y: start.y + 40 }, 10);
      await x11('xdotool', 'mouseup', '1');
      await poll(async () => {
        const g = await geometry(pin);
        return g && Math.abs(g.x - box.x - 80) <= 4 && Math.abs(g.y - box.y - 40) <= 4;
      }, { what: 'the pin moved by a drag out of pan mode' });
      await call('stop_pin_controls_monitor', { pinId: 'pan' });
      await call('shell:window|destroy', { label: 'pin-controls-pan' });
      await call('shell:window|destroy', { label: 'pin-pan' });
      await poll(async () => (await windowsNamed('Vistelo Pin', { visible: true })).length === 0, { what: 'the pin gone' });
    }));

    it('moves by a drag on the picture, fades by the slider and closes by Escape, then the program ends', T, suite.logged(async () => {
      const { pin, strip } = await openPin('drag', { x: 300, y: 200, width: 400, height: 250, captured: true });
      const before = await poll(() => geometry(pin), { what: 'pin geometry' });
      await pointOnto(before, strip);

      const start = { x: before.x + 200, y: before.y + 125 };
      await x11('xdotool', 'mousemove', String(start.x), String(start.y));
      await x11('xdotool', 'mousedown', '1');
      await glide(start, { x: start.x + 150, y: start.y + 90 }, 12);
      await poll(async () => !(await windowsNamed('Vistelo Pin Controls', { visible: true })).includes(strip),
        { what: 'the strip away during the drag' });
      await x11('xdotool', 'mouseup', '1');
      const after = await poll(async () => {
        const g = await geometry(pin);
        return g && Math.abs(g.x - before.x - 150) <= 4 && Math.abs(g.y - before.y - 90) <= 4 && g;
      }, { what: 'the pin moved by the drag' });
      await glide({ x: start.x + 150, y: start.y + 90 }, { x: start.x + 152, y: start.y + 92 }, 2);
      await poll(async () => (await windowsNamed('Vistelo Pin Controls', { visible: true })).includes(strip),
        { what: 'the strip back after the drag' });

      // The slider: after six 32 px buttons and their 4 px gaps, in the centred row of the full strip.
      const s = await poll(async () => {
        const g = await geometry(strip);
        return g && g.width === 386 && g;
      }, { what: 'the full strip' });
      const sliderLeft = s.x + 11 + 6 * 32 + 6 * 4;
      const at = { x: sliderLeft + 12, y: s.y + 22 };
      assert.equal(await opacityOf(pin), 1);
      // A press that reaches WebKit after the first moves drags nothing, so the gesture is
      // made again until the pin reports the fade.
      const faded = await poll(async () => {
        await x11('xdotool', 'mousemove', String(sliderLeft + 60), String(at.y));
        await x11('xdotool', 'mousedown', '1');
        await glide({ x: sliderLeft + 60, y: at.y }, at, 6);
        await x11('xdotool', 'mouseup', '1');
        const value = await opacityOf(pin);
        return value < 0.6 && value;
      }, { what: 'the pin faded by the slider' });
      assert.ok(faded > 0, `opacity ${faded}`);
      await picture('pin-faded-light.png');

      // The main window goes first: a shown pin keeps the program running.
      const main = await mainWindowId();
      await x11('wmctrl', '-i', '-c', `0x${Number(main).toString(16)}`);
      await poll(async () => (await windowsNamed('Vistelo', { visible: true })).length === 0, { what: 'the main window hidden' });
      assert.equal(await suite.app.status(), undefined, 'still running while the pin shows');
      await x11('xdotool', 'windowactivate', '--sync', pin);
      await x11('xdotool', 'key', 'Escape');
      await poll(async () => (await windowsNamed('Vistelo Pin')).length === 0 && (await windowsNamed('Vistelo Pin Controls')).length === 0,
        { what: 'pin and strip closed' });
      assert.equal(await suite.app.waitForExit(), 0);
      assert.ok(after);
    }));
  });
}

pinPagesSuite('light');
pinPagesSuite('dark');
