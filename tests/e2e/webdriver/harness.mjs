// The real desktop program in real WebKitGTK, driven through WebKitWebDriver: one driver per
// program run, so each run gets its own folders (the driver hands its environment to the
// program it starts), and the page's own bridge reached from scripts run in the page.
import { AssertionError } from 'node:assert';
import { execFile, spawn } from 'node:child_process';
import { openSync, closeSync } from 'node:fs';
import { mkdtemp, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before } from 'node:test';
import { By, WebDriver } from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';
import { folderEnv, freePort, makeFolders as makeProgramFolders, withTimeout } from '../common/program.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const buildDir = process.env.VISTELO_BUILD_DIR ?? join(repoRoot, 'build');
export const appPath = join(buildDir, 'vistelo-app');
const wrapperPath = join(here, 'app.sh');
const driverPath = process.env.VISTELO_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

// Shared, busy machines: generous limits; every wait is a bounded poll for a condition.
export const WAIT_MS = 20000;
const START_MS = 60000;
const STOP_MS = 10000;
const POLL_MS = 100;

const run = promisify(execFile);

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it answers something other than undefined/false, or fails with `what`.
// Errors count as "not yet", except a failed assertion, which ends the wait at once.
export async function poll(probe, { timeout = WAIT_MS, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
    } catch (error) {
      if (error instanceof AssertionError) throw error;  // a verdict, not a transient failure
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`waited ${timeout} ms for ${what}${last ? ` (last error: ${last.message ?? last})` : ''}`);
    }
    await delay(POLL_MS);
  }
}

// A fresh set of the folders the program reads, under one temporary root.
export const makeFolders = () => makeProgramFolders('vistelo-webdriver-');

export async function readJsonIfAny(path) {
  try {
    return JSON.parse(await readFile(path, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT') return undefined;
    throw error;
  }
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Starts WebKitWebDriver on a free port with the folders in its environment; resolves once
// it answers /status.
async function startDriver(folders, runDir) {
  const env = {
    ...folderEnv(folders),
    VISTELO_WD_APP: appPath,
    VISTELO_WD_RUN: runDir,
    // No accessibility bus in tests.
    NO_AT_BRIDGE: '1',
    // No session bus: GTK keeps its settings (the file chooser's among them) in memory.
    GSETTINGS_BACKEND: 'memory',
    // The page follows the language list; C.UTF-8 exists on every Debian machine.
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    LANGUAGE: 'en_US',
  };
  // Another process may take the port between the probe and the driver's bind: try again.
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const out = openSync(join(runDir, 'driver.log'), 'a');
    const child = spawn(driverPath, [`--port=${port}`], { env, stdio: ['ignore', out, out] });
    closeSync(out);
    const exited = new Promise((resolve) => {
      child.once('error', (error) => resolve({ error }));
      child.once('exit', (code, signal) => resolve({ code, signal }));
    });
    let ended = null;
    exited.then((how) => (ended = how));
    const url = `http://127.0.0.1:${port}`;
    try {
      await poll(
        async () => {
          if (ended) throw new Error(`the driver ended: ${JSON.stringify(ended)}`);
          const answer = await fetch(`${url}/status`, { signal: AbortSignal.timeout(2000) });
          return answer.ok;
        },
        { timeout: WAIT_MS, what: 'WebKitWebDriver status' },
      );
      return { child, url, exited };
    } catch (error) {
      child.kill('SIGKILL');
      await exited;
      if (attempt >= 3) throw error;
    }
  }
}

// One program run: `vistelo-app --automation` started by the driver, on `folders`, with `paths`
// named on its command line to open at start. Its files
// (the program's and the driver's output, pid, exit status) go to a folder of its own, under
// VISTELO_WD_LOG_DIR when the tier names one, so that they outlive a failed run.
export async function startApp(folders, { paths = [] } = {}) {
  const runDir = await mkdtemp(join(process.env.VISTELO_WD_LOG_DIR ?? folders.root, `session-${Date.now()}-`));
  const files = {
    pid: join(runDir, 'app.pid'),
    status: join(runDir, 'app.status'),
    log: join(runDir, 'app.log'),
    driverLog: join(runDir, 'driver.log'),
  };
  const readText = (path) => readFile(path, 'utf8').catch(() => '');
  const status = async () => {
    const text = await readText(files.status);
    return text === '' ? undefined : Number(text.trim());
  };
  const log = async () => `${await readText(files.log)}--- driver\n${await readText(files.driverLog)}`;
  let driverHost;
  try {
    driverHost = await startDriver(folders, runDir);
  } catch (error) {
    error.message += `\n--- program log\n${await log()}`;
    throw error;
  }

  const executor = new http.Executor(new http.HttpClient(driverHost.url));
  const capabilities = {
    browserName: 'Vistelo',
    'webkitgtk:browserOptions': { binary: wrapperPath, args: ['--automation', ...paths] },
  };
  let driver;
  let pid;
  try {
    driver = WebDriver.createSession(executor, capabilities);
    await withTimeout(driver.getSession(), START_MS, `no WebDriver session within ${START_MS} ms`);
    pid = Number((await poll(() => readText(files.pid), { what: 'program pid' })).trim());
  } catch (error) {
    // A driver killed this way leaves the program behind: end it by its pid too.
    driverHost.child.kill('SIGKILL');
    await driverHost.exited;
    const started = Number((await readText(files.pid)).trim());
    if (started > 0 && isAlive(started)) process.kill(started, 'SIGKILL');
    error.message += `\n--- program log\n${await log()}`;
    throw error;
  }

  let stopped = null;
  return {
    driver,
    pid,
    log,
    status,
    // The program's exit status once it ended on its own.
    waitForExit: (timeout = WAIT_MS) => poll(status, { timeout, what: 'program exit' }),
    stop() {
      stopped ??= (async () => {
        if ((await status()) === undefined && isAlive(pid)) {
          process.kill(pid, 'SIGTERM');
          await poll(async () => (await status()) !== undefined || !isAlive(pid), {
            timeout: STOP_MS,
            what: 'program end after SIGTERM',
          }).catch(() => {
            if (isAlive(pid)) process.kill(pid, 'SIGKILL');
          });
        }
        // The session's browser is gone; the driver only has to let go of it.
        await withTimeout(driver.quit(), STOP_MS, 'quit').catch(() => undefined);
        driverHost.child.kill('SIGTERM');
        await withTimeout(driverHost.exited, STOP_MS, 'driver still running').catch(async () => {
          driverHost.child.kill('SIGKILL');
          await driverHost.exited;
        });
      })();
      return stopped;
    },
  };
}

// ---- Page helpers ----

export async function find(driver, css, timeout = WAIT_MS) {
  return poll(
    async () => {
      const found = await driver.findElements(By.css(css));
      return found.length > 0 ? found[0] : undefined;
    },
    { timeout, what: `element ${css}` },
  );
}

export async function gone(driver, css, timeout = WAIT_MS) {
  await poll(async () => (await driver.findElements(By.css(css))).length === 0, { timeout, what: `removal of ${css}` });
}

// One call through the page's real bridge, as the page's platform layer makes it; answers the
// decoded {ok, value | error}.
export async function bridgeCall(driver, cmd, args = {}) {
  const text = await driver.executeScript(
    `const [cmd, args] = arguments;
     return (async () => {
       const reply = await window.webkit.messageHandlers.vistelo.postMessage({ id: 1, cmd, args });
       return typeof reply === 'string' ? reply : JSON.stringify(reply);
     })();`,
    cmd,
    args,
  );
  return JSON.parse(text);
}

// Records the pin events the page the driver is on receives (every pin event goes to every
// window); `pinEvents` reads them back.
export async function recordPinEvents(driver) {
  await driver.executeScript(`
    if (!window.__wdPinEvents) {
      const forward = window.__visteloDispatch;
      window.__wdPinEvents = [];
      window.__visteloDispatch = (event, payload) => {
        if (event.startsWith('pin:')) window.__wdPinEvents.push({ event, payload });
        return forward && forward(event, payload);
      };
    }`);
}

export const pinEvents = (driver) => driver.executeScript('return window.__wdPinEvents');

// ---- The X display, read from outside the program ----

export async function x11(command, ...args) {
  const { stdout } = await run(command, args, { timeout: WAIT_MS });
  return stdout;
}

// X window ids of visible windows whose name matches `pattern` (a regular expression).
export async function visibleWindows(pattern) {
  try {
    const out = await x11('xdotool', 'search', '--onlyvisible', '--name', pattern);
    return out.split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// X window ids (decimal) of every window, mapped or not, whose name is exactly `name`.
export async function windowsNamed(name, { visible = false } = {}) {
  try {
    const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${name}$`];
    return (await x11('xdotool', ...args)).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// {x, y, width, height} of a window as the window manager reports it (frame included).
export async function geometry(id) {
  const hex = `0x${Number(id).toString(16).padStart(8, '0')}`;
  const line = (await x11('wmctrl', '-lG')).split('\n').find((l) => l.toLowerCase().startsWith(hex));
  if (!line) return undefined;
  const [, , x, y, width, height] = line.trim().split(/\s+/).map(Number);
  return { x, y, width, height };
}

// ---- Drags from another program ----

export const DRAG_SOURCE = 'vistelo-drag-source';

// The drag source program (tests/e2e/desktop/drag_source.py) offering what `args` name: paths,
// or ['--link', url], or ['--text', text]. `said(word)` tells whether it printed that line.
export function dragSource(args) {
  const child = spawn('/usr/bin/python3', [join(repoRoot, 'tests/e2e/desktop/drag_source.py'), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let buffer = '';
  let exited = false;
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    const parts = buffer.split('\n');
    buffer = parts.pop();
    lines.push(...parts);
  });
  child.once('exit', () => (exited = true));
  return {
    said: (word) => lines.includes(word),
    async end() {
      child.stdin.end();
      await poll(() => exited, { what: 'the drag source ended' }).catch(() => child.kill('SIGKILL'));
    },
  };
}

// Presses the button on the drag source's window and moves until its drag has begun; answers
// the point pressed on the screen.
export async function beginDrag(source) {
  await poll(async () => source.said('mapped') && (await windowsNamed(DRAG_SOURCE, { visible: true })).length === 1, {
    what: 'the drag source on the screen',
  });
  const [id] = await windowsNamed(DRAG_SOURCE, { visible: true });
  const box = await poll(() => geometry(id), { what: 'the drag source placed' });
  const [sx, sy] = [box.x + Math.floor(box.width / 2), box.y + Math.floor(box.height / 2)];
  await x11('xdotool', 'mousemove', String(sx), String(sy), 'mousedown', '1');
  let nudge = 0;
  await poll(async () => {
    await x11('xdotool', 'mousemove', String(sx + 30 + (nudge++ % 2)), String(sy + 20));
    return source.said('began');
  }, { what: 'the drag begun' });
  return { sx, sy };
}

// ---- Suites ----

// Runs `flow` and, when it fails, adds what the programs of `apps()` and their drivers said.
export function logged(apps, flow) {
  return async () => {
    try {
      await flow();
    } catch (error) {
      const logs = await Promise.all(apps().map((app) => app.log()));
      if (error instanceof Error) error.message += `\n--- program log\n${logs.join('\n')}`;
      throw error;
    }
  };
}

// One program run on fresh folders for the tests of a describe block; `ready` (optional) runs
// once it started. The returned object's `app` is set in before().
export function appPerSuite(ready = async () => {}) {
  const suite = { app: null, folders: null };
  before(async () => {
    suite.folders = await makeFolders();
    suite.app = await startApp(suite.folders);
    await ready(suite);
  });
  after(async () => {
    await suite.app?.stop();
    await suite.folders?.remove();
  });
  suite.logged = (flow) => logged(() => (suite.app ? [suite.app] : []), flow);
  return suite;
}

// The X window of the shown main window (its title is the program's name).
export async function mainWindowId() {
  return poll(async () => {
    const ids = await visibleWindows('^Vistelo$');
    return ids.length === 1 ? ids[0] : undefined;
  }, { what: 'the main window on the display' });
}

// Accepts the legal consent the way a user does.
export async function acceptConsent(driver) {
  await (await find(driver, '#legal-consent-confirm')).click();
  await (await find(driver, '.legal-consent-primary')).click();
  await gone(driver, '.legal-consent-backdrop');
}

// The start most suites share: the main window on the display and the terms accepted.
export async function consentGiven({ app }) {
  await mainWindowId();
  await acceptConsent(app.driver);
}

// A drop of `paths` at the middle of the element `css`, as the shell delivers one (physical pixels).
export async function dropOn(driver, css, paths) {
  await driver.executeScript(
    `const [css, paths] = arguments;
     const r = document.querySelector(css).getBoundingClientRect();
     const k = window.devicePixelRatio || 1;
     window.__visteloDispatch('shell:drag-drop', { paths, position: { x: (r.left + r.width / 2) * k, y: (r.top + r.height / 2) * k } });`,
    css,
    paths,
  );
}

// Clicks the workspace tab named `name`.
export async function chooseTab(driver, name) {
  await (await driver.findElement(By.xpath(`//button[@role="tab" and normalize-space()="${name}"]`))).click();
}

// The middle of the element `css` in page pixels, as xdotool arguments.
export const centreOf = (driver, css) => driver.executeScript(`
  const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return [String(Math.round(r.left + r.width / 2)), String(Math.round(r.top + r.height / 2))];`, css);

// Answers the GTK folder chooser that is open, or about to open, with `folder`.
export async function chooseInChooser(folder) {
  const chooser = await poll(async () => (await visibleWindows('^Open$'))[0], { what: 'the folder chooser' });
  // A chooser still being built on a busy machine can drop typed keys: while that same chooser
  // stays open, the location is typed again, three times at most.
  for (let attempt = 1; ; attempt++) {
    await x11('xdotool', 'windowactivate', '--sync', chooser);
    // The chooser starts on Recent, where a typed folder is not taken: Alt+Home enters the home
    // folder first, then the typed location (replacing what a dropped try left) is chosen by Return.
    await x11('xdotool', 'key', '--clearmodifiers', 'alt+Home', 'ctrl+l', ...(attempt > 1 ? ['ctrl+a'] : []));
    await x11('xdotool', 'type', '--delay', '20', `${folder}/`);
    await x11('xdotool', 'key', '--clearmodifiers', 'Return');
    try {
      await poll(async () => !(await visibleWindows('^Open$')).includes(chooser), {
        timeout: attempt < 3 ? 10000 : WAIT_MS,
        what: `the chooser closed on ${folder}`,
      });
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}
