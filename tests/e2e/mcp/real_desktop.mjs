// One MCP session with the official SDK client against the real, running desktop program:
// every tool call must come back with the program's acknowledgement.
//   node real_desktop.mjs CLI WORK   (VISTELO_APP_BIN and the temporary folders in the environment)
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [cli, work] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: cli, args: ['mcp', '--stdio'], env: process.env, cwd: work, stderr: 'inherit' });
const client = new Client({ name: 'vistelo-real-desktop', version: '1.0.0' });
await client.connect(transport);
try {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 7);
  const snapshot = await client.callTool({ name: 'vistelo_snapshot', arguments: { workspace: 'compare' } });
  assert.equal(snapshot.isError ?? false, false, JSON.stringify(snapshot));
  assert.equal(snapshot.structuredContent.command, 'snapshot');
  assert.equal(snapshot.structuredContent.message, 'Accepted Vistelo snapshot request.');
  assert.equal(snapshot.structuredContent.workspace, 'compare');
  const watch = await client.callTool({ name: 'vistelo_clipboard_watch', arguments: { action: 'toggle' } });
  assert.equal(watch.structuredContent.command, 'clipboard-watch');
  assert.ok(
    watch.structuredContent.ok || watch.structuredContent.message === 'Clipboard auto pin controller is not available.',
    JSON.stringify(watch.structuredContent),
  );
  // A full board takes no more: the result says so, and which image it left out.
  const image = `${work}/pics/a.png`;
  const filled = await client.callTool({ name: 'vistelo_board', arguments: { images: Array(9).fill(image), replace: true } });
  assert.equal(filled.structuredContent.ok, true, JSON.stringify(filled.structuredContent));
  assert.deepEqual(filled.structuredContent.warnings, []);
  const over = await client.callTool({ name: 'vistelo_board', arguments: { images: [image] } });
  assert.equal(over.structuredContent.ok, false, JSON.stringify(over.structuredContent));
  assert.equal(over.structuredContent.error_code, 'frontend_error');
  assert.deepEqual(over.structuredContent.warnings, [`Not added: ${image} (Free Compare holds at most 9 images).`]);
  console.log('mcp against the real desktop: ok');
} finally {
  await client.close();
}
