// An agent's MCP client as it is usually set up: the official SDK's stdio transport with its
// default environment (HOME, LOGNAME, PATH, SHELL, TERM, USER) and only the entries in ENV_JSON.
//   node agent_env.mjs CLI WORK IMAGE ENV_JSON WANT
// WANT "ack": the running program answers a show and a call given no arguments;
// WANT "no-display": the show comes back at once as a tool error saying how to give a display.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [cli, work, image, envJson, want] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: cli, args: ['mcp', '--stdio'], env: JSON.parse(envJson), cwd: work, stderr: 'inherit' });
const client = new Client({ name: 'vistelo-agent-env', version: '1.0.0' });
await client.connect(transport);
try {
  const started = Date.now();
  const shown = await client.callTool({ name: 'vistelo_show', arguments: { image } });
  const record = shown.structuredContent;
  if (want === 'ack') {
    assert.equal(shown.isError ?? false, false, JSON.stringify(record));
    assert.equal(record.command, 'show');
    assert.equal(record.metrics.image, image, JSON.stringify(record));
    const bare = await client.callTool({ name: 'vistelo_snapshot' });
    assert.equal(bare.isError ?? false, false, JSON.stringify(bare.structuredContent));
    assert.equal(bare.structuredContent.message, 'Accepted Vistelo snapshot request.');
  } else {
    assert.equal(shown.isError, true, JSON.stringify(record));
    assert.equal(record.error_code, 'app_launch_failed');
    assert.equal(record.message,
      'no display to start Vistelo on: set DISPLAY or WAYLAND_DISPLAY in the environment the client gives this server');
  }
  console.log(`mcp with the default environment (${want}): ok in ${Date.now() - started} ms`);
} finally {
  await client.close();
}
