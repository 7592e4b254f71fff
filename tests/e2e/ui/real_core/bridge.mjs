// The real desktop program behind its loopback test bridge, for UI flows end to end: one
// program run on a set of temporary folders, and a recorder of the page's bridge traffic.
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterEach, beforeEach } from 'node:test';
import { folderEnv, freePort, makeFolders as makeProgramFolders, withTimeout } from '../../common/program.mjs';
import { launchContext, repoRoot } from '../harness.mjs';

// CI builds into build/; a developer points this at their own build folder.
export const buildDir = process.env.VISTELO_BUILD_DIR ?? join(repoRoot, 'build');
export const programPath = join(buildDir, 'vistelo');

const READY_PREFIX = 'vistelo: test bridge at ';
const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 5000;

// A loopback port free right now; a restart reuses it so the page keeps its origin (and so
// its local storage), as the program's windows keep theirs across runs.
export { freePort };

// A fresh set of the folders the program reads, under one temporary root.
export const makeFolders = () => makeProgramFolders('vistelo-real-core-');

// Starts `vistelo --test-bridge` on the folders and resolves once it printed its page URL.
export async function startRealCore(folders, { port = 0 } = {}) {
  const env = { ...folderEnv(folders), VISTELO_TEST_BRIDGE_PORT: String(port) };
  const child = spawn(programPath, ['--test-bridge'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => (log += text));
  const exited = new Promise((resolve) => {
    child.once('error', (error) => resolve({ code: null, signal: null, error }));
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const describeExit = (how) =>
    how.error ? `cannot start ${programPath}: ${how.error.message}` : `the program exited (code ${how.code}, signal ${how.signal})`;

  const lines = createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve) => lines.once('line', resolve));
  lines.on('line', (line) => (log += `${line}\n`));
  const line = await withTimeout(
    Promise.race([firstLine, exited.then((how) => Promise.reject(new Error(`${describeExit(how)}\n${log}`)))]),
    START_TIMEOUT_MS,
    () => `no test bridge line within ${START_TIMEOUT_MS} ms\n${log}`,
  ).catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });
  if (!line.startsWith(READY_PREFIX)) {
    child.kill('SIGKILL');
    throw new Error(`unexpected first line ${JSON.stringify(line)}\n${log}`);
  }
  const url = new URL(line.slice(READY_PREFIX.length));
  let stopped = null;
  const ended = exited.then((how) => {
    throw new Error(`${describeExit(how)}\n${log}`);
  });
  ended.catch(() => {});  // only a wait that races it cares; a planned stop is no failure

  return {
    url: url.href,
    port: Number(url.port),
    log: () => log,
    // Rejects as soon as the program ends, so a crash fails a wait at once instead of at its timeout.
    exited: ended,
    // openWindow() of the harness takes its page address from here.
    pageUrl: () => url.href,
    stop() {
      stopped ??= (async () => {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        await withTimeout(exited, STOP_TIMEOUT_MS, () => 'still running after SIGTERM').catch(async () => {
          child.kill('SIGKILL');
          await exited;
        });
      })();
      return stopped;
    },
  };
}

// Records every call the page sends over the bridge with the answer it got back, so a flow
// can wait for a save to be answered before it reads the file the core wrote.
export function recordBridge(page) {
  const answered = [];
  const waiters = new Set();
  page.on('websocket', (socket) => {
    if (!new URL(socket.url()).pathname.endsWith('/ipc')) return;
    const sent = new Map();
    socket.on('framesent', ({ payload }) => {
      const frame = JSON.parse(String(payload));
      sent.set(frame.id, frame);
    });
    socket.on('framereceived', ({ payload }) => {
      const frame = JSON.parse(String(payload));
      const call = sent.get(frame.id);
      if (frame.event !== undefined || !call) return;
      const entry = { cmd: call.cmd, args: call.args, ok: frame.ok, value: frame.value, error: frame.error };
      answered.push(entry);
      for (const waiter of [...waiters]) {
        if (waiter.match(entry)) {
          waiters.delete(waiter);
          waiter.resolve(entry);
        }
      }
    });
  });
  return {
    answered,
    clear: () => void answered.splice(0),
    // The first answered call that matches, at once when it already arrived.
    waitFor(match, { timeout = 20000, core = null, what = 'call' } = {}) {
      const seen = answered.find(match);
      if (seen) return Promise.resolve(seen);
      let waiter;
      const wait = new Promise((resolve) => {
        waiter = { match, resolve };
        waiters.add(waiter);
      });
      const raced = core ? Promise.race([wait, core.exited]) : wait;
      return withTimeout(raced, timeout, () => {
        const seenCalls = answered.map((entry) => `${entry.cmd}:${entry.ok ? 'ok' : entry.error}`);
        return `no answered ${what} within ${timeout} ms; answered: ${seenCalls.join(', ')}`;
      }).finally(() => waiters.delete(waiter));
    },
  };
}

export async function readState(folders) {
  return JSON.parse(await readFile(folders.stateFile, 'utf8'));
}

// The names in the app-data folder that belong to the state file (itself, its kept copy and
// any temp file a write left behind).
export async function stateFileNames(folders) {
  const names = await readdir(folders.appData).catch(() => []);
  return names.filter((name) => name.startsWith('state.')).sort();
}

// The bridge has no native windows: it announces a created window as "shell:open-window"
// {label, url} and a closed one as "shell:close-window" {label}. This opens each as a page of
// the same context (so it shares local storage) and closes it again, following the events the
// given page's socket receives.
export function followCreatedWindows(page, core, { prepare = () => {} } = {}) {
  const token = new URL(core.url).searchParams.get('ipcToken');
  const opened = new Map();
  const waiters = [];
  const settle = () => {
    for (const w of [...waiters]) {
      const hit = w.match();
      if (hit) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(hit);
      }
    }
  };
  const open = (label, url) => {
    const address = new URL(url, core.url);
    address.searchParams.set('ipcLabel', label);
    address.searchParams.set('ipcToken', token);
    const entry = { label, url, closed: false, page: null };
    opened.set(label, entry);
    entry.ready = page.context().newPage().then(async (created) => {
      entry.page = created;
      created.on('pageerror', (error) => (entry.errors ??= []).push(error.message));
      // Before the page loads, so whoever records its traffic sees all of it; a flow may also
      // hold the load back until its own side is ready.
      await prepare(created, label);
      await created.goto(address.href).catch(() => {});
      entry.loaded = true;
      if (entry.closed) await created.close();
      settle();
      return created;
    });
  };
  const close = (label) => {
    const entry = opened.get(label);
    if (!entry || entry.closed) return;
    entry.closed = true;
    opened.delete(label);
    void entry.ready.then((p) => p.close()).catch(() => {}).then(settle);
  };
  page.on('websocket', (socket) => {
    if (!new URL(socket.url()).pathname.endsWith('/ipc')) return;
    socket.on('framereceived', ({ payload }) => {
      let frame;
      try {
        frame = JSON.parse(String(payload));
      } catch {
        return;
      }
      if (frame.event === 'shell:open-window') open(frame.payload.label, frame.payload.url);
      else if (frame.event === 'shell:close-window') close(frame.payload.label);
      settle();
    });
  });
  return {
    // The page of the window with this label once it loaded; rejects after the timeout.
    page(label, { timeout = 20000 } = {}) {
      const match = () => {
        const entry = opened.get(label);
        return entry?.loaded && !entry.page.isClosed() ? entry.page : null;
      };
      const now = match();
      if (now) return Promise.resolve(now);
      return withTimeout(new Promise((resolve) => waiters.push({ match, resolve })), timeout, () => `no window ${label} opened`);
    },
    isOpen: (label) => opened.has(label),
    errors: (label) => opened.get(label)?.errors ?? [],
  };
}

// The page's bridge socket, passed through to the real core except where a flow steps in:
// it can answer a call itself, hold a call or its answer, or fail it.
export async function routeBridge(page) {
  const rules = [];
  const calls = [];
  const inFlight = new Map();
  let toPageSocket = null;
  let peakThumbnails = 0;
  const isThumb = (cmd) => cmd === 'get_thumbnail_path' || cmd === 'get_thumbnail_data_url';
  let toServer = null;
  await page.routeWebSocket(/\/ipc/, (ws) => {
    const server = ws.connectToServer();
    toPageSocket = ws;
    toServer = (text) => server.send(text);
    const toPage = (text) => {
      const frame = JSON.parse(text);
      if (frame.id !== undefined) inFlight.delete(frame.id);
      ws.send(text);
    };
    server.onMessage((text) => {
      const frame = JSON.parse(String(text));
      const call = frame.id !== undefined ? inFlight.get(frame.id) : null;
      const rule = call && rules.find((r) => r.answer && r.match(call));
      if (rule) rule.answer(call, frame, (value) => toPage(JSON.stringify(value)));
      else toPage(String(text));
    });
    ws.onMessage((text) => {
      const frame = JSON.parse(String(text));
      calls.push(frame);
      inFlight.set(frame.id, frame);
      const thumbs = [...inFlight.values()].filter((c) => isThumb(c.cmd)).length;
      peakThumbnails = Math.max(peakThumbnails, thumbs);
      const rule = rules.find((r) => (r.reply || r.held) && r.match(frame));
      if (rule?.held) {
        rule.held.push(String(text));
        return;
      }
      if (rule) {
        const reply = rule.reply(frame);
        if (reply !== undefined) toPage(JSON.stringify({ id: frame.id, ...reply }));
        return;
      }
      server.send(String(text));
    });
  });
  return {
    // Every call the page sent, in order.
    calls,
    // Answer the page directly: {ok, value} or {ok: false, error}.
    reply(match, reply) {
      rules.unshift({ match, reply });
    },
    // Let the core answer, then hand the answer to change (or hold with release()).
    answer(match, answer) {
      rules.unshift({ match, answer });
    },
    // Keeps matching calls from the core until the returned release.
    hold(match) {
      const rule = { match, held: [] };
      rules.unshift(rule);
      return () => {
        rules.splice(rules.indexOf(rule), 1);
        for (const text of rule.held.splice(0)) toServer(text);
      };
    },
    // An event as the shell sends it, such as a drop of paths on the page.
    event(name, payload) {
      toPageSocket?.send(JSON.stringify({ event: name, payload }));
    },
    dialogAnswers(path) {
      this.reply((c) => c.cmd === 'shell:dialog|open', () => ({ ok: true, value: path }));
    },
    get peakThumbnails() {
      return peakThumbnails;
    },
  };
}

const WAIT = { timeout: 20000 };

export async function acceptConsent(page) {
  await page.locator('.legal-consent-modal').waitFor(WAIT);
  await page.locator('#legal-consent-confirm').check(WAIT);
  await page.locator('.legal-consent-primary').click(WAIT);
  await page.locator('.legal-consent-backdrop').waitFor({ state: 'detached', ...WAIT });
}

// Moves the context's faked clock. The clock runs in every page of the context, so a window the
// program closes meanwhile fails the call; the pages still open have had their time.
export async function runClock(page, ms) {
  try {
    await page.clock.runFor(ms);
  } catch (error) {
    if (page.isClosed() || !/has been closed/.test(String(error?.message))) throw error;
  }
}

// Pauses the context's clock about a second on from the page's time. The clock runs in real time
// until the pause lands, so a stall longer than that fails the ask, but only after every page's
// clock has stopped; asked again from the time it stands at, the pause holds.
export async function pauseClock(page) {
  for (let asked = 0; ; asked += 1) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (error) {
      if (asked > 0 || !/fast-forward to the past/.test(String(error?.message))) throw error;
    }
  }
}

// Waits, bounded, until the probe holds.
export async function until(probe, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Each flow of the calling suite gets fresh folders, the program on them (unless `start` is false:
// the flow writes its files first and calls run.start) and a browser context, all gone after it.
export function useRealCore({ start = true, context = {} } = {}) {
  const run = {
    folders: null,
    core: null,
    browser: null,
    // Starts the program, or starts it again on the same folders; `port` keeps the page's origin.
    async start(options = {}) {
      await run.core?.stop();
      run.core = await startRealCore(run.folders, options);
      return run.core;
    },
    // A failed flow carries what the program said, which is where a core-side fault shows.
    logged: (flow) => async () => {
      try {
        await flow();
      } catch (error) {
        if (error instanceof Error && run.core) error.message += `\n--- program log\n${run.core.log()}`;
        throw error;
      }
    },
    // The main page with its bridge routed and recorded, real timers, consent given unless told.
    async mainPage({ consent = true, tab = null } = {}) {
      const page = await run.browser.context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
      const route = await routeBridge(page);
      const bridge = recordBridge(page);
      await page.goto(run.core.url);
      await page.clock.resume();
      if (consent) await acceptConsent(page);
      if (tab) await page.getByRole('tab', { name: tab }).click();
      return { page, route, bridge, problems };
    },
  };
  beforeEach(async () => {
    run.folders = await makeFolders();
    if (start) await run.start();
    run.browser = await launchContext(context);
  });
  afterEach(async () => {
    await run.browser?.close();
    await run.core?.stop();
    await run.folders?.remove();
    Object.assign(run, { folders: null, core: null, browser: null });
  });
  return run;
}
