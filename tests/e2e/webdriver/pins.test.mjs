// Pin windows in the real program: made through the page's bridge, then checked on the X
// display from outside: keep-above, opacity, the aspect lock, and the control strip that the
// pointer watch shows below or above its pin, also after the pin was moved; the window
// manager's close and move requests as the pages hear them; and a turned photo pinned upright.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { promisify } from 'node:util';
import { pngBytes } from '../common/png.mjs';
import {
  acceptConsent, appPerSuite, bridgeCall, chooseTab, dropOn, find, geometry, mainWindowId, pinEvents, poll, recordPinEvents,
  visibleWindows, windowsNamed, x11,
} from './harness.mjs';
import { screen } from './screen.mjs';

const T = { timeout: 90000 };
const run = promisify(execFile);

// The JPEG with an EXIF segment holding only `orientation`, right after its start.
function withOrientation(jpeg, orientation) {
  const exif = Buffer.alloc(32);  // the header, one directory entry and no next directory
  exif.write('Exif\0\0II*\0', 0, 'latin1');
  exif.writeUInt32LE(8, 10);
  exif.writeUInt16LE(1, 14);
  exif.writeUInt16LE(0x0112, 16);
  exif.writeUInt16LE(3, 18);
  exif.writeUInt32LE(1, 20);
  exif.writeUInt16LE(orientation, 24);
  const marker = Buffer.from([0xff, 0xe1, 0, 0]);
  marker.writeUInt16BE(exif.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), marker, exif, jpeg.subarray(2)]);
}

// Moves the pointer to (x, y) until the last region the pin's watch reported is `region`.
async function pointTo(driver, pinId, region, x, y) {
  await poll(async () => {
    await x11('xdotool', 'mousemove', String(x), String(y + Math.floor(Math.random() * 3)));
    const events = await pinEvents(driver);
    const regions = events.filter((e) => e.event === 'pin:pointer-region-changed' && e.payload.pinId === pinId);
    return regions.length > 0 && regions[regions.length - 1].payload.region === region;
  }, { what: `the watch of ${pinId} seeing the pointer ${region}` });
}

async function xprop(id, property) {
  return x11('xprop', '-id', id, property);
}

describe('pins in the real program', () => {
  const suite = appPerSuite(async () => {
    await mainWindowId();
  });
  const call = (cmd, args = {}) => bridgeCall(suite.app.driver, cmd, args);
  const ok = async (cmd, args) => {
    const answer = await call(cmd, args);
    assert.deepEqual(answer, { ok: true, value: null }, `${cmd}: ${JSON.stringify(answer)}`);
  };

  // A pin window as the pin pages make one; answers its X window id.
  async function makePin(id, { x, y, width, height }) {
    await ok('shell:window|create', {
      label: `pin-${id}`, url: `/?view=pin&id=${id}`, title: `Vistelo Pin ${id}`, width, height, x, y,
      decorations: false, alwaysOnTop: true, skipTaskbar: true, visibleOnAllWorkspaces: true,
    });
    return poll(async () => (await windowsNamed(`Vistelo Pin ${id}`, { visible: true }))[0], { what: `pin ${id} mapped` });
  }

  it('stays above, takes its opacity and keeps its shape', T, suite.logged(async () => {
    const pin = await makePin('wd1', { x: 200, y: 150, width: 400, height: 200 });
    await poll(async () => (await xprop(pin, '_NET_WM_STATE')).includes('_NET_WM_STATE_ABOVE'),
      { what: 'the pin kept above' });

    await ok('set_pin_window_opacity', { pinId: 'wd1', opacity: 0.35 });
    const opacity = await poll(async () => {
      const match = /= (\d+)/.exec(await xprop(pin, '_NET_WM_WINDOW_OPACITY'));
      return match ? Number(match[1]) / 0xffffffff : undefined;
    }, { what: 'the opacity property' });
    assert.ok(Math.abs(opacity - 89 / 255) < 0.002, `opacity ${opacity}`);

    // The session file a core-made pin would have: a 2:1 image.
    const sessions = join(suite.folders.visteloCache, 'pin-sessions');
    await mkdir(sessions, { recursive: true });
    await writeFile(join(sessions, 'wd1.json'), JSON.stringify({
      pinId: 'wd1', snapshotPath: '/nowhere.png', sourceKind: 'single', sourceTitle: 'nowhere.png',
      initialWidth: 400, initialHeight: 200, capturedCssWidth: 800, capturedCssHeight: 400,
      snapshotPixelWidth: 800, snapshotPixelHeight: 400, initialOpacity: 1.0, alwaysOnTop: true,
      focus: false, createdAt: Date.now(),
    }));
    await ok('configure_pin_content_window', { pinId: 'wd1' });
    await x11('xdotool', 'windowsize', pin, '300', '300');
    await poll(async () => {
      const g = await geometry(pin);
      return g && g.height > 0 && Math.abs(g.width / g.height - 2) < 0.02 && g;
    }, { what: 'the pin back at 2:1 after a square resize' });
  }));

  it('has a strip that the pointer brings up below it, or above it at the bottom', T, suite.logged(async () => {
    const pin = await makePin('wd2', { x: 300, y: 200, width: 400, height: 300 });
    await ok('create_pin_controls_window', { pinId: 'wd2', controlsMode: 'full', alwaysOnTop: true });
    const strip = await poll(async () => (await windowsNamed('Vistelo Pin Controls'))[0], { what: 'the strip made' });
    assert.deepEqual(await windowsNamed('Vistelo Pin Controls', { visible: true }), [], 'the strip starts unmapped');

    const { driver } = suite.app;
    await recordPinEvents(driver);
    await ok('start_pin_controls_monitor', { pinId: 'wd2', contentHideDelayMs: 60000 });
    const pinBox = await poll(() => geometry(pin), { what: 'pin geometry' });
    // Off the pin first: the watch arms only once the pointer has been outside.
    await poll(async () => {
      await pointTo(driver, 'wd2', 'outside', 5, 5);
      await pointTo(driver, 'wd2', 'content', pinBox.x + 200, pinBox.y + 150);
      return poll(async () => (await windowsNamed('Vistelo Pin Controls', { visible: true })).includes(strip),
        { what: 'the strip shown over a pointer on the pin', timeout: 3000 }).catch(() => false);
    }, { what: 'the strip shown over a pointer on the pin', timeout: 60000 });
    const below = await poll(async () => {
      const g = await geometry(strip);
      return g && Math.abs(g.y - (pinBox.y + pinBox.height)) <= 2 && g;
    }, { what: 'the strip right below the pin' });
    assert.deepEqual([below.width, below.height], [386, 44], JSON.stringify(below));

    // A pin at the bottom of the screen: no room below, the strip goes above.
    const [, screenHeight] = (await x11('xdotool', 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
    await ok('stop_pin_controls_monitor', { pinId: 'wd2' });
    await ok('shell:window|destroy', { label: 'pin-wd2' });
    const low = await makePin('wd3', { x: 300, y: screenHeight - 200, width: 400, height: 200 });
    await ok('create_pin_controls_window', { pinId: 'wd3', controlsMode: 'compact', alwaysOnTop: true });
    const lowBox = await poll(async () => {
      const g = await geometry(low);
      return g && g.y + g.height >= screenHeight - 2 && g;
    }, { what: 'the low pin in place' });
    await ok('start_pin_controls_monitor', { pinId: 'wd3', contentHideDelayMs: 60000 });
    // The pin page hides the strip once the strip page is up, which may come after the pointer
    // arrived: out and in again until it shows.
    const lowStrip = await poll(async () => {
      await pointTo(driver, 'wd3', 'outside', 5, 5);
      await pointTo(driver, 'wd3', 'content', lowBox.x + 200, lowBox.y + 100);
      return (await poll(async () => (await windowsNamed('Vistelo Pin Controls', { visible: true }))[0],
        { what: 'the low pin strip shown', timeout: 3000 }).catch(() => undefined));
    }, { what: 'the low pin strip shown', timeout: 60000 });
    const above = await poll(async () => {
      const g = await geometry(lowStrip);
      return g && Math.abs(g.y + g.height - lowBox.y) <= 2 && g;
    }, { what: 'the strip right above the low pin' });
    // Asked for compact, but the pin page in the window picks the mode: outside the pin, with
    // the whole work area to grow into, that is the full strip.
    assert.deepEqual([above.width, above.height], [386, 44], JSON.stringify(above));

    await x11('import', '-window', 'root', join(process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root, 'pins.png'))
      .catch(() => undefined);  // a picture for whoever reads the logs; ImageMagick may be absent
    await ok('stop_pin_controls_monitor', { pinId: 'wd3' });
  }));

  it('keeps its strip with it when xdotool moves it or the window manager drags it', T, suite.logged(async () => {
    const earlier = new Set(await windowsNamed('Vistelo Pin Controls'));
    const pin = await makePin('wd4', { x: 200, y: 150, width: 400, height: 300 });
    await ok('create_pin_controls_window', { pinId: 'wd4', controlsMode: 'full', alwaysOnTop: true });
    const strip = await poll(async () => (await windowsNamed('Vistelo Pin Controls')).find((id) => !earlier.has(id)),
      { what: 'the strip made' });
    const { driver } = suite.app;
    await recordPinEvents(driver);
    await ok('start_pin_controls_monitor', { pinId: 'wd4', contentHideDelayMs: 60000 });

    // The pointer onto the pin where the display has it now: the watch must see it there and
    // put the strip centred right below, from the frame it keeps.
    const pinAt = (x, y) => poll(async () => {
      const g = await geometry(pin);
      return g && Math.abs(g.x - x) <= 2 && Math.abs(g.y - y) <= 2 && g;
    }, { what: `the pin at ${x},${y}` });
    const stripFollows = async (box, how) => {
      await pointTo(driver, 'wd4', 'outside', 5, 5);
      await pointTo(driver, 'wd4', 'content', box.x + box.width / 2, box.y + box.height / 2);
      await poll(async () => {
        if (!(await windowsNamed('Vistelo Pin Controls', { visible: true })).includes(strip)) return false;
        const g = await geometry(strip);
        return g && Math.abs(g.y - (box.y + box.height)) <= 2 &&
          Math.abs(g.x - (box.x + (box.width - g.width) / 2)) <= 2 && g;
      }, { what: `the strip right below the pin ${how}` });
    };
    await stripFollows(await pinAt(200, 150), 'as made');

    await x11('xdotool', 'windowmove', pin, '700', '250');
    await stripFollows(await pinAt(700, 250), 'moved by xdotool');

    // Alt+drag is openbox's own move: the client hears of it only from the window manager.
    // Openbox starts moving on a motion after the press: nudge the pointer until it has.
    await x11('xdotool', 'mousemove', '900', '400', 'keydown', 'alt', 'mousedown', '1');
    try {
      let nudge = 0;
      await poll(async () => {
        nudge += 1;
        await x11('xdotool', 'mousemove', String(500 + (nudge % 2)), '550', 'mousemove', '500', '550');
        const g = await geometry(pin);
        return g && g.x === 300 && g.y === 400;
      }, { what: 'openbox dragging the pin to 300,400' });
    } finally {
      await x11('xdotool', 'mouseup', '1', 'keyup', 'alt');
    }
    await stripFollows(await pinAt(300, 400), 'dragged by the window manager');
    await x11('import', '-window', 'root', join(process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root, 'pins-moved.png'))
      .catch(() => undefined);
    await ok('stop_pin_controls_monitor', { pinId: 'wd4' });
  }));

  it('runs the close flow when the window manager closes it: pin, strip and session go, the main window stays', T, suite.logged(async () => {
    const image = join(suite.folders.root, 'wd5.png');
    await writeFile(image, pngBytes(320, 200, (x) => (x < 160 ? [200, 40, 40] : [40, 60, 200])));
    const sessions = join(suite.folders.visteloCache, 'pin-sessions');
    await mkdir(sessions, { recursive: true });
    const session = join(sessions, 'wd5.json');
    await writeFile(session, JSON.stringify({
      pinId: 'wd5', snapshotPath: image, sourceKind: 'single', sourceTitle: 'wd5.png', initialWidth: 320,
      initialHeight: 200, capturedCssWidth: 320, capturedCssHeight: 200, snapshotPixelWidth: 320,
      snapshotPixelHeight: 200, initialOpacity: 0.9, alwaysOnTop: true, focus: false, createdAt: Date.now(),
    }));
    const earlier = new Set(await windowsNamed('Vistelo Pin Controls'));
    const pin = await makePin('wd5', { x: 250, y: 180, width: 320, height: 200 });
    await ok('create_pin_controls_window', { pinId: 'wd5', controlsMode: 'full', alwaysOnTop: true });
    const strip = await poll(async () => (await windowsNamed('Vistelo Pin Controls')).find((id) => !earlier.has(id)),
      { what: 'the strip made' });
    // The session's opacity on the window: the page has loaded it, after taking over its
    // close requests.
    await poll(async () => /= \d+/.test(await xprop(pin, '_NET_WM_WINDOW_OPACITY')), { what: 'the page applying its opacity' });
    const picture = (name) => x11('/usr/bin/python3', join(import.meta.dirname, '..', 'desktop', 'screenshot.py'),
      join(process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root, name));
    await picture('pin-before-wm-close.png');

    await x11('wmctrl', '-i', '-c', `0x${Number(pin).toString(16)}`);
    await poll(async () => (await windowsNamed('Vistelo Pin wd5')).length === 0 &&
      !(await windowsNamed('Vistelo Pin Controls')).includes(strip), { what: 'pin and strip closed' });
    await poll(async () => access(session).then(() => false, () => true), { what: 'the session file deleted' });
    await access(image);  // the user's own picture stays
    assert.equal((await visibleWindows('^Vistelo$')).length, 1, 'the main window stays');
    assert.equal(await suite.app.status(), undefined, 'the program keeps running');
    await picture('pin-after-wm-close.png');
  }));

  it('pins a photo turned by its orientation tag from Browse upright, in a window of its shape', T, suite.logged(async () => {
    const { driver } = suite.app;
    await acceptConsent(driver);
    // Stored 600 x 400, the left half red and the right half blue: turned a quarter right it
    // shows 400 x 600, red above blue.
    const folder = join(suite.folders.root, 'turned');
    await mkdir(folder, { recursive: true });
    const stored = join(suite.folders.root, 'stored.png');
    await writeFile(stored, pngBytes(600, 400, (px) => (px < 300 ? [210, 40, 40] : [40, 60, 210])));
    const photo = join(folder, 'turned.jpg');
    await run('/usr/bin/convert', [stored, '-quality', '95', photo], { timeout: 60000 });
    await writeFile(photo, withOrientation(await readFile(photo), 6));
    await chooseTab(driver, 'Browse');
    await dropOn(driver, '.browse-stage', [folder]);
    await poll(async () => (await (await find(driver, '.page-indicator')).getText()) === '1/1', { what: 'the photo in Browse' });
    const earlier = new Set(await windowsNamed('Vistelo Pin'));
    await (await find(driver, 'button[aria-label="Pin current image snapshot to screen"]')).click();
    const pin = await poll(async () => (await windowsNamed('Vistelo Pin', { visible: true })).find((id) => !earlier.has(id)),
      { what: 'the pin of the turned photo' });
    const box = await poll(async () => {
      const g = await geometry(pin);
      return g && g.height > 0 && Math.abs(g.width / g.height - 2 / 3) < 0.01 && g;
    }, { what: 'a pin of the upright photo\'s 2:3 shape' });
    // Inside each edge of the window, the picture: no band of the page's background.
    const wanted = [[0.5, 0.02, [210, 40, 40]], [0.02, 0.3, [210, 40, 40]], [0.98, 0.3, [210, 40, 40]],
      [0.02, 0.7, [40, 60, 210]], [0.98, 0.7, [40, 60, 210]], [0.5, 0.98, [40, 60, 210]]];
    let seen = [];
    await poll(async () => {
      const shot = await screen();
      seen = wanted.map(([fx, fy]) => shot.at(Math.round(box.x + fx * (box.width - 1)), Math.round(box.y + fy * (box.height - 1))));
      return seen.every((got, i) => got.every((v, k) => Math.abs(v - wanted[i][2][k]) <= 24));
    }, { what: `the upright photo from edge to edge of its ${box.width}x${box.height} pin (${JSON.stringify(seen)})` })
      .catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`));
    await x11('/usr/bin/python3', join(import.meta.dirname, '..', 'desktop', 'screenshot.py'),
      join(process.env.VISTELO_WD_LOG_DIR ?? suite.folders.root, 'pin-turned-from-browse.png'));
    await x11('xdotool', 'windowactivate', '--sync', pin);
    await x11('xdotool', 'key', 'Escape');
    await poll(async () => !(await windowsNamed('Vistelo Pin')).includes(pin), { what: 'the pin closed' });
  }));

  // Moves reach the page of the window that moved, however they were made.
  it('tells a page when the window manager moves its window', T, suite.logged(async () => {
    const { driver } = suite.app;
    await driver.executeScript(`
      window.__wdMoves = [];
      const forward = window.__visteloDispatch;
      window.__visteloDispatch = (event, payload) => {
        if (event === 'shell:window-moved') window.__wdMoves.push(payload);
        return forward && forward(event, payload);
      };`);
    const main = await mainWindowId();
    await x11('wmctrl', '-i', '-r', `0x${Number(main).toString(16)}`, '-e', '0,60,40,-1,-1');
    const box = await poll(async () => {
      const g = await geometry(main);
      return g && Math.abs(g.x - 60) <= 10 && Math.abs(g.y - 40) <= 40 && g;
    }, { what: 'the main window moved' });
    const moves = await poll(async () => {
      const seen = await driver.executeScript('return window.__wdMoves');
      return seen.length > 0 && seen;
    }, { what: 'the page told of the move' });
    const last = moves.at(-1);
    assert.ok(Math.abs(last.x - box.x) <= 10 && Math.abs(last.y - box.y) <= 40, `${JSON.stringify(last)} vs ${JSON.stringify(box)}`);
  }));
});
