// The shell operations the page uses, called from the page through its real bridge in the
// real program, and checked where they land: the X display, the X clipboard, the page itself.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, it } from 'node:test';
import { appPerSuite, bridgeCall, mainWindowId, poll, visibleWindows, x11 } from './harness.mjs';

const T = { timeout: 60000 };

function assertAnswered(answer, expected, what) {
  assert.deepEqual(answer, { ok: true, value: expected }, `${what}: ${JSON.stringify(answer)}`);
}

const activeWindow = async () => (await x11('xdotool', 'getactivewindow')).trim();

// A plain GTK window of another process, to take the focus away from the program.
async function openOtherWindow() {
  const title = `webdriver other ${process.pid}`;
  const child = spawn('/usr/bin/python3', ['-c', `
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(300, 200)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
`, title], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const close = async () => {
    child.kill('SIGTERM');
    await exited;
  };
  try {
    const id = await poll(async () => (await visibleWindows(`^${title}$`))[0], { what: 'the other window' });
    return { id, close };
  } catch (error) {
    await close();
    throw error;
  }
}

describe('shell operations in the real program', () => {
  let mainWindow;
  const suite = appPerSuite(async () => {
    mainWindow = await mainWindowId();
  });
  const call = (cmd, args = {}) => bridgeCall(suite.app.driver, cmd, args);

  it('scale factor is a positive number', T, suite.logged(async () => {
    for (const args of [{}, { label: 'main' }]) {
      const answer = await call('shell:window|scale_factor', args);
      assert.equal(answer.ok, true, JSON.stringify(answer));
      assert.equal(typeof answer.value, 'number');
      assert.ok(answer.value > 0, `scale factor ${answer.value}`);
    }
  }));

  it('monitors cover the X screen in physical pixels, each with its work area', T, suite.logged(async () => {
    const [width, height] = (await x11('xdotool', 'getdisplaygeometry')).trim().split(/\s+/).map(Number);
    const answer = await call('shell:monitor|list');
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.ok(Array.isArray(answer.value) && answer.value.length >= 1, JSON.stringify(answer.value));
    for (const m of answer.value) {
      assert.ok(m.width > 0 && m.height > 0 && m.scaleFactor > 0, JSON.stringify(m));
      const area = m.workArea;
      assert.ok(area && area.width > 0 && area.height > 0, `work area of ${JSON.stringify(m)}`);
      assert.ok(area.x >= m.x && area.y >= m.y && area.x + area.width <= m.x + m.width &&
        area.y + area.height <= m.y + m.height, `work area outside its monitor: ${JSON.stringify(m)}`);
    }
    assert.ok(answer.value.some((m) => m.x === 0 && m.y === 0 && m.width === width && m.height === height),
      `no monitor matches the ${width}x${height} screen: ${JSON.stringify(answer.value)}`);
  }));

  it('hide, show, unminimize and set_focus act on the real main window', T, suite.logged(async () => {
    const isShown = async () => (await visibleWindows('^Vistelo$')).includes(mainWindow);
    const mainListed = async () => {
      const answer = await call('shell:window|list');
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer.value.find((w) => w.label === 'main');
    };

    assert.deepEqual(await mainListed(), { label: 'main', visible: true });
    assertAnswered(await call('shell:window|hide', { label: 'main' }), null, 'hide');
    await poll(async () => !(await isShown()), { what: 'the main window unmapped' });
    assert.deepEqual(await mainListed(), { label: 'main', visible: false });
    assertAnswered(await call('shell:window|show', { label: 'main' }), null, 'show');
    await poll(isShown, { what: 'the main window mapped again' });
    assert.deepEqual(await mainListed(), { label: 'main', visible: true });

    // Minimised by the window manager, from outside the program.
    await x11('xdotool', 'windowminimize', '--sync', mainWindow);
    await poll(async () => !(await isShown()), { what: 'the main window minimised' });
    assertAnswered(await call('shell:window|unminimize', { label: 'main' }), null, 'unminimize');
    await poll(isShown, { what: 'the main window back from the task bar' });

    // Focus goes to another program's window first, so that set_focus has something to undo.
    const other = await openOtherWindow();
    try {
      await x11('xdotool', 'windowactivate', '--sync', other.id);
      await poll(async () => (await activeWindow()) === other.id, { what: 'the other window active' });
      assertAnswered(await call('shell:window|set_focus', { label: 'main' }), null, 'set_focus');
      await poll(async () => (await activeWindow()) === mainWindow, { what: 'the main window active' });
    } finally {
      await other.close();
    }
  }));

  it('clipboard text written by the page is what the X clipboard holds', T, suite.logged(async () => {
    const text = `vistelo webdriver ${process.pid}-${Date.now()} — ünïcode ✓`;
    assertAnswered(await call('shell:clipboard|write_text', { text }), null, 'write_text');
    await poll(async () => (await x11('xclip', '-selection', 'clipboard', '-o')) === text,
      { what: 'the text on the X clipboard' });
  }));

  it('an event sent with emit_to reaches the page of its target', T, suite.logged(async () => {
    // The shell delivers events through the page's dispatch entry; record what passes it.
    await suite.app.driver.executeScript(`
      const forward = window.__visteloDispatch;
      window.__wdEvents = [];
      window.__visteloDispatch = (event, payload) => {
        window.__wdEvents.push({ event, payload });
        return forward && forward(event, payload);
      };`);
    const payload = { n: 7, text: 'ü ✓', nested: { list: [1, null, true] } };
    assertAnswered(
      await call('shell:event|emit_to', { target: 'main', event: 'webdriver:probe', payload }), null, 'emit_to');
    const seen = await poll(async () => {
      const events = await suite.app.driver.executeScript('return window.__wdEvents');
      return events.find((e) => e.event === 'webdriver:probe');
    }, { what: 'the event in the page' });
    assert.deepEqual(seen.payload, payload);
  }));

  it('a name outside the table is refused', T, suite.logged(async () => {
    const answer = await call('shell:window|fly_away', { label: 'main' });
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.equal(typeof answer.error, 'string');
  }));
});

describe('file chooser in the real program', () => {
  const suite = appPerSuite(async () => {
    await mainWindowId();
  });

  it('an open dialog is a real GTK file chooser, and Escape answers null', T, suite.logged(async () => {
    const { driver } = suite.app;
    const title = `WebDriver open ${process.pid}`;
    // The call answers only once the chooser is closed: start it, keep its answer in the page.
    await driver.executeScript(
      `window.__wdOpen = null;
       window.webkit.messageHandlers.vistelo
         .postMessage({ id: 1, cmd: 'shell:dialog|open', args: arguments[0] })
         .then((reply) => (window.__wdOpen = String(reply)), (error) => (window.__wdOpen = 'thrown: ' + error));`,
      { title, multiple: false },
    );
    // Null until the reply arrives; the polls below must not take that for an answer.
    const answered = async () => (await driver.executeScript('return window.__wdOpen')) ?? undefined;
    const dialog = await poll(async () => {
      // A refused call answers at once, and no chooser comes.
      const early = await answered();
      if (early) assert.fail(`dialog open answered without a chooser: ${early}`);
      return (await visibleWindows(`^${title}$`))[0];
    }, { what: 'the file chooser' });
    // The program's own window, not a portal's or another process's.
    assert.equal(Number((await x11('xdotool', 'getwindowpid', dialog)).trim()), suite.app.pid);
    await x11('xdotool', 'windowactivate', '--sync', dialog);
    await x11('xdotool', 'key', '--clearmodifiers', 'Escape');
    const reply = await poll(answered, { what: 'the dialog answer' });
    assertAnswered(JSON.parse(reply), null, 'dialog open');
    await poll(async () => (await visibleWindows(`^${title}$`)).length === 0, { what: 'the file chooser closed' });
  }));
});
