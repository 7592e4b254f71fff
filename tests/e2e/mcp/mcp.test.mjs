// vistelo-cli's MCP server driven by the official SDK client over stdio, against the fake
// desktop program of the console client's tests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema } from '@modelcontextprotocol/sdk/types.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const build = process.env.VISTELO_BUILD_DIR ?? join(root, 'build');
const cli = process.env.VISTELO_CLI_BIN ?? join(build, 'vistelo-cli');
const fakeDesktop = process.env.FAKE_DESKTOP_BIN ?? join(build, 'tests/cli/test_cli_fake_desktop');

const TOOLS = ['vistelo_show', 'vistelo_compare', 'vistelo_pin', 'vistelo_board', 'vistelo_dir_compare',
  'vistelo_snapshot', 'vistelo_clipboard_watch'];

let work;
const clients = [];

// A server of its own, started in the work folder, with the fake desktop answering as `mode` says.
async function connect(mode) {
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: join(work, 'home'),
    TMPDIR: join(work, 'tmp'),
    XDG_RUNTIME_DIR: join(work, 'runtime'),
    VISTELO_CACHE_DIR: join(work, 'cache'),
    VISTELO_APP_BIN: fakeDesktop,
    FAKE_DESKTOP_MODE: mode,
    DISPLAY: ':fake', // the fake stands for a program on a display
  };
  const transport = new StdioClientTransport({ command: cli, args: ['mcp', '--stdio'], env, cwd: work, stderr: 'pipe' });
  const client = new Client({ name: 'vistelo-e2e', version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  return client;
}

before(() => {
  assert.ok(existsSync(cli), `${cli} is not built`);
  assert.ok(existsSync(fakeDesktop), `${fakeDesktop} is not built`);
  work = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'vistelo-mcp-e2e-'));
  for (const d of ['home', 'tmp', 'runtime', 'cache', 'pics', 'other']) mkdirSync(join(work, d), { mode: 0o700 });
  writeFileSync(join(work, 'a.png'), 'x');
  writeFileSync(join(work, 'b.png'), 'y');
});

after(async () => {
  for (const c of clients) await c.close();
  rmSync(work, { recursive: true, force: true });
});

// The text content is the pretty form of the same record as the structured content.
function checkResult(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const fromText = JSON.parse(result.content[0].text);
  assert.deepEqual(fromText, result.structuredContent);
  assert.deepEqual(Object.keys(fromText), ['ok', 'command', 'workspace', 'message', 'artifacts', 'metrics',
    'warnings', 'error_code', 'path']);
  assert.equal(result.isError, !result.structuredContent.ok);
  return result.structuredContent;
}

test('initialize names the server and its protocol version; ping answers', async () => {
  const client = await connect('ack');
  assert.deepEqual(client.getServerVersion(), {
    name: 'vistelo', version: '1.3.5', description: 'Local visual workspace automation for Vistelo',
  });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.deepEqual(await client.ping(), {});
});

test('tools/list gives the seven tools in order with their schemas', async () => {
  const client = await connect('ack');
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOLS);
  for (const t of tools) {
    assert.equal(typeof t.description, 'string');
    assert.equal(t.inputSchema.type, 'object');
  }
  const board = tools[3].inputSchema.properties;
  assert.deepEqual(board.images, { type: 'array', items: { type: 'string' }, maxItems: 9 });
  assert.deepEqual(board.limit, { type: 'integer', minimum: 1, maximum: 9 });
  assert.deepEqual(tools[6].inputSchema.required, ['action']);
  assert.equal(tools[0].inputSchema.required, undefined);
});

test('every tool runs against the desktop and waits for its acknowledgement', async () => {
  const client = await connect('ack');
  const calls = [
    ['vistelo_show', { image: 'a.png', zoom: 1.5 }, 'show'],
    ['vistelo_compare', { a: 'a.png', b: 'b.png', mode: 'overlay' }, 'compare'],
    ['vistelo_pin', { clipboard: true, size: '420x300', always_on_top: false }, 'pin'],
    ['vistelo_board', { images: ['a.png', 'b.png'], sync_pan: true, limit: 2 }, 'board'],
    ['vistelo_dir_compare', { a_dir: 'pics', b_dir: 'other', summary: true }, 'dir-compare'],
    ['vistelo_snapshot', { output: 'shot.png', include_ui: false }, 'snapshot'],
    ['vistelo_clipboard_watch', { action: 'toggle' }, 'clipboard-watch'],
  ];
  for (const [name, args, command] of calls) {
    const r = checkResult(await client.callTool({ name, arguments: args }));
    assert.equal(r.ok, true, `${name}: ${r.message}`);
    assert.equal(r.command, command);
    assert.equal(r.message, `Handled ${command}.`);
    // The fake desktop names the request it was started with; relative paths resolved in the server's folder.
    assert.ok(r.artifacts[0].startsWith(join(work, 'cache', 'automation-requests')), r.artifacts[0]);
  }
});

test('a call without arguments runs the tool with none', async () => {
  const client = await connect('ack');
  const r = checkResult(await client.callTool({ name: 'vistelo_snapshot' }));
  assert.equal(r.ok, true, r.message);
  assert.equal(r.message, 'Handled snapshot.');
});

test('with the default environment and no display anywhere, a call fails at once saying how to give one', async () => {
  // The transport's default environment plus a HOME of the test's, a service manager that names
  // no display, and the tests' stand-in for the user's runtime folder, where no program listens.
  const silent = join(work, 'no-session');
  mkdirSync(silent);
  writeFileSync(join(silent, 'systemctl'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  const env = {
    HOME: join(work, 'home'),
    PATH: `${silent}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    VISTELO_TEST_USER_RUNTIME_DIR: join(work, 'runtime'),
  };
  const transport = new StdioClientTransport({ command: cli, args: ['mcp', '--stdio'], env, cwd: work, stderr: 'pipe' });
  const client = new Client({ name: 'vistelo-e2e', version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  const started = Date.now();
  const r = checkResult(await client.callTool({ name: 'vistelo_show', arguments: { image: 'a.png' } }));
  assert.equal(r.ok, false);
  assert.equal(r.error_code, 'app_launch_failed');
  assert.equal(r.message,
    'no display to start Vistelo on: set DISPLAY or WAYLAND_DISPLAY in the environment the client gives this server');
  // Far below the 15 s an acknowledgement is waited for.
  assert.ok(Date.now() - started < 10000, `${Date.now() - started} ms`);
});

test('a call that does not wait reports at once', async () => {
  const client = await connect('none');
  const r = checkResult(await client.callTool({ name: 'vistelo_board', arguments: { folder: 'pics', wait: false } }));
  assert.equal(r.ok, true);
  assert.equal(r.message, 'Opened Vistelo Free Compare from pics.');
});

test('failures come back as tool results with isError, not as protocol errors', async () => {
  const client = await connect('fail');
  const cases = [
    ['vistelo_open', {}, 'vistelo-open', 'invalid_arguments', 'Unknown Vistelo tool: vistelo_open'],
    ['vistelo_board', { sync_pan: null }, 'vistelo-board', 'invalid_arguments', 'sync_pan must be a boolean.'],
    ['vistelo_board', { folder: 'pics', limit: 7.5 }, 'board', 'invalid_limit', '--limit must be an integer.'],
    ['vistelo_compare', { a: 'a.png', b: 'missing.png' }, 'compare', 'path_not_found', null],
    ['vistelo_pin', { current: true }, 'pin', 'pin_failed', 'Pin window failed.'],
  ];
  for (const [name, args, command, code, message] of cases) {
    const r = checkResult(await client.callTool({ name, arguments: args }));
    assert.equal(r.ok, false, name);
    assert.equal(r.command, command);
    assert.equal(r.error_code, code);
    if (message !== null) assert.equal(r.message, message);
  }
  // The server is still serving.
  assert.deepEqual(await client.ping(), {});
});

test('a protocol fault is an error response and the session goes on', async () => {
  const client = await connect('ack');
  await assert.rejects(client.request({ method: 'tools/call', params: { name: 'vistelo_show', arguments: null } }, CallToolResultSchema),
    (e) => e.code === -32602 && /tools\/call requires a tool name and arguments\./.test(e.message));
  const { tools } = await client.listTools();
  assert.equal(tools.length, 7);
});
