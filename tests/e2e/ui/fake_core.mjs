// Scripted stand-in for the desktop core: serves the built page, answers commands over the
// loopback WebSocket bridge, records every call and pushes core events.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The shell operations the real shells answer, from the one table they all read: a name the
// table lacks is refused here as it is there.
const SHELL_OPS = new Map(
  Object.values(JSON.parse(readFileSync(new URL('../../../ui/src/platform/shell_ops.json', import.meta.url), 'utf8'))).map(
    (row) => [row.name, row],
  ),
);
const SHELL_ANSWERS = {
  null: () => null,
  number: () => 1,
  windows: (label) => [{ label, visible: true }],
  monitors: () => [
    { name: 'fake', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, workArea: { x: 0, y: 0, width: 1920, height: 1040 } },
  ],
  monitor: () => null,
  paths: () => null,
};

// Same policy the desktop program sends: scripts only from the page's own origin.
export const CSP =
  "default-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:";

export function defaultAppState() {
  return {
    single_folder: '',
    single_last_image: '',
    compare_folder_a: '',
    compare_a_last_image: '',
    compare_folder_b: '',
    compare_b_last_image: '',
    compare_page_mode: '',
    last_tab: '',
    language_mode: '',
    theme_mode: '',
    thumbnail_cache_enabled: false,
    pin_max_edge: 480,
    clipboard_auto_pin_enabled: false,
    clipboard_auto_pin_paused: false,
    clipboard_auto_pin_shortcut: 'Ctrl+Alt+A',
    clipboard_auto_pin_position: 'auto',
    app_id: '',
    product_domain: '',
    platform: '',
    channel: '',
    accepted_legal_revision: '',
    accepted_at: '',
    version_code: 0,
    legal_content_hash: '',
    user_agreement_url: '',
    privacy_policy_url: '',
    accepted_app_version_code: 0,
    accepted_locale: '',
  };
}

export class FakeCore {
  constructor(distDir) {
    this.distDir = normalize(distDir);
    this.token = randomBytes(16).toString('hex');
    this.calls = [];
    this.sockets = new Set();
    this.scripts = new Map();
    // Picture files the page loads through its asset address: path -> { body, gate? }.
    this.assets = new Map();
    this.waiters = [];
    this.reset();
  }

  // Back to a first start: default state, empty queues, no scripted answers, empty log.
  reset() {
    this.appState = defaultAppState();
    this.automationQueue = [];
    this.externalQueue = [];
    this.scripts.clear();
    this.assets.clear();
    this.calls = [];
  }

  // answer: { value } | { error } | (args) => value, optionally with { delayMs } or a gate promise.
  script(cmd, answer) {
    this.scripts.set(cmd, answer);
  }

  fail(cmd, error) {
    this.script(cmd, { error });
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // Resolves with the count-th call of cmd, at once when it already arrived.
  waitForCall(cmd, count = 1) {
    const seen = this.callsOf(cmd);
    if (seen.length >= count) return Promise.resolve(seen[count - 1]);
    return new Promise((resolve) => this.waiters.push({ cmd, count, resolve }));
  }

  commandLog() {
    return this.calls.filter((call) => !call.cmd.startsWith('shell:')).map((call) => call.cmd);
  }

  emit(event, payload = null) {
    const frame = JSON.stringify({ event, payload });
    for (const socket of this.sockets) socket.send(frame);
  }

  async defaultAnswer(cmd, args) {
    switch (cmd) {
      case 'load_app_state':
        return structuredClone(this.appState);
      case 'save_app_state':
        this.appState = structuredClone(args.state);
        return null;
      case 'get_clipboard_auto_pin_status':
        return { enabled: false, paused: false, shortcut: 'Ctrl+Alt+A', position: 'auto', error: null };
      case 'get_update_channel_info':
        return {
          channel: 'dev',
          channel_id: 'dev',
          supports_in_app_updates: false,
          app_id: '100001',
          product_domain: 'https://vistelo.app',
          platform: '',
          manifest_channel: '',
          endpoint: null,
          app_store_url: null,
        };
      case 'take_pending_automation_requests':
        return this.automationQueue.splice(0);
      case 'take_pending_external_open_paths':
        return this.externalQueue.splice(0);
      case 'classify_external_paths':
        return {
          images: args.paths.filter((p) => /\.(jpe?g|png|gif|webp|bmp)$/i.test(p)),
          folders: args.paths.filter((p) => p.endsWith('/')),
        };
      default:
        return null;
    }
  }

  async answer(label, frame) {
    const { cmd, args = {} } = frame;
    this.calls.push({ label, cmd, args });
    for (const waiter of [...this.waiters]) {
      if (this.callsOf(waiter.cmd).length >= waiter.count) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.resolve(this.callsOf(waiter.cmd)[waiter.count - 1]);
      }
    }
    if (cmd.startsWith('shell:') && !SHELL_OPS.has(cmd)) {
      return { id: frame.id, ok: false, error: `Shell operation ${cmd} not found` };
    }
    const scripted = this.scripts.get(cmd);
    // Events between windows reach the window they name, as the shell delivers them.
    if (cmd === 'shell:event|emit_to' && !scripted) {
      const targets = [...this.sockets].filter((socket) => socket.label === args.target);
      if (targets.length === 0) return { id: frame.id, ok: false, error: `window not found: ${args.target}` };
      for (const socket of targets) socket.send(JSON.stringify({ event: args.event, payload: args.payload ?? null }));
      return { id: frame.id, ok: true, value: null };
    }
    if (scripted?.gate) await scripted.gate;
    if (scripted?.delayMs) await new Promise((resolve) => setTimeout(resolve, scripted.delayMs));
    try {
      let value;
      if (typeof scripted === 'function') value = await scripted(args);
      else if (scripted && 'error' in scripted) return { id: frame.id, ok: false, error: scripted.error };
      else if (scripted && 'value' in scripted) value = scripted.value;
      else if (SHELL_OPS.has(cmd)) value = SHELL_ANSWERS[SHELL_OPS.get(cmd).answer](label);
      else value = await this.defaultAnswer(cmd, args);
      return { id: frame.id, ok: true, value: value ?? null };
    } catch (error) {
      return { id: frame.id, ok: false, error: String(error?.message ?? error) };
    }
  }

  async serveFile(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/__blank.html') {
      // Reference page of the boot benchmark: same server, same headers, nothing to run.
      response.writeHead(200, { 'Content-Type': MIME['.html'], 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
      response.end('<!doctype html><html><head><meta charset="UTF-8"><title>blank</title></head><body></body></html>');
      return;
    }
    if (url.pathname === '/asset') {
      const asset = this.assets.get(url.searchParams.get('path'));
      if (asset?.gate) await asset.gate;
      if (!asset) response.writeHead(404).end();
      else response.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' }).end(asset.body);
      return;
    }
    const relative = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = normalize(join(this.distDir, relative));
    if (!file.startsWith(this.distDir + sep)) {
      response.writeHead(403).end();
      return;
    }
    // As the program's own router: a path that names no file is answered with the page, so a
    // request the browser makes by itself (the favicon) never shows up as a failed load.
    const served = await readFile(file).then(
      (body) => ({ body, type: extname(file) }),
      () => readFile(join(this.distDir, 'index.html')).then((body) => ({ body, type: '.html' })),
    );
    response.writeHead(200, {
      'Content-Type': MIME[served.type] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    response.end(served.body);
  }

  async start() {
    this.http = createServer((request, response) => void this.serveFile(request, response));
    this.wss = new WebSocketServer({ noServer: true });
    this.http.on('upgrade', (request, socket, head) => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const origin = request.headers.origin;
      if (url.pathname !== '/ipc' || url.searchParams.get('token') !== this.token || origin !== this.origin) {
        socket.destroy();
        return;
      }
      const label = url.searchParams.get('label') ?? 'main';
      this.wss.handleUpgrade(request, socket, head, (ws) => {
        ws.label = label;
        this.sockets.add(ws);
        ws.on('close', () => this.sockets.delete(ws));
        ws.on('message', async (data) => {
          let frame;
          try {
            frame = JSON.parse(String(data));
          } catch {
            return;
          }
          ws.send(JSON.stringify(await this.answer(label, frame)));
        });
      });
    });
    await new Promise((resolve) => this.http.listen(0, '127.0.0.1', resolve));
    this.origin = `http://127.0.0.1:${this.http.address().port}`;
    return this;
  }

  pageUrl({ label = 'main', view = null } = {}) {
    const query = new URLSearchParams({ ipcToken: this.token, ipcLabel: label });
    if (view) query.set('view', view);
    return `${this.origin}/index.html?${query}`;
  }

  async stop() {
    for (const socket of this.sockets) socket.terminate();
    this.wss?.close();
    await new Promise((resolve) => this.http.close(resolve));
  }
}
