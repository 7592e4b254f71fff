// Every wrapper of ui/src/services/commands.ts, called through the built page against the real
// core: the argument names and kinds the page sends must be what the core decodes.
import assert from 'node:assert/strict';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { deflateSync, crc32 } from 'node:zlib';
import { launchContext, openWindow, repoRoot } from '../harness.mjs';
import { makeFolders, recordBridge, startRealCore } from './bridge.mjs';

const T = { timeout: 180000 };
const WAIT = { timeout: 20000 };

// A small RGBA PNG with a gradient, so decoders and thumbnails have real pixels to work on.
function png(width, height, seed) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter method, no interlace
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 4);
    for (let x = 0; x < width; x += 1) row.set([(x * 40 + seed) & 255, (y * 60) & 255, seed & 255, 255], 1 + x * 4);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Areas whose commands the core does not wire yet: their rows may answer "Command NAME not
// found". Every other row must reach its handler. A decoding error fails any row, so a row
// wired later is held to its arguments from the first run that has it.
const NOT_BUILT = {
  pin: 'pin windows',
  autoPin: 'clipboard auto-pin',
};

// One valid call per wrapper, in call order: [wrapper, command, args(fixture), area not built].
// Arguments are functions of the fixture so a row can use an earlier row's answer.
const ROWS = [
  ['loadAppState', 'load_app_state', () => []],
  ['saveAppState', 'save_app_state', (fx) => [fx.answers.loadAppState]],
  ['scanFolder', 'scan_folder', (fx) => [fx.dir, 'name']],
  ['scanCompareFolder', 'scan_compare_folder', (fx) => [fx.dir, 'name', true]],
  ['scanTreeChildren', 'scan_tree_children', (fx) => [fx.root]],
  ['getParentFolder', 'get_parent_folder', (fx) => [fx.dir]],
  ['classifyExternalPaths', 'classify_external_paths', (fx) => [[fx.a, fx.dir, fx.missing]]],
  ['listImagesInFolders', 'list_images_in_folders', (fx) => [[fx.dir, fx.nested], 50]],
  ['saveClipboardImageToTemp', 'save_clipboard_image_to_temp', () => []],
  ['registerSecurityScopedPath', 'register_security_scoped_path', (fx) => [fx.dir]],
  ['getThumbnailPath', 'get_thumbnail_path', (fx) => [fx.a]],
  ['getThumbnailDataUrl', 'get_thumbnail_data_url', (fx) => [fx.b, 96]],
  ['saveImageTransform', 'save_image_transform', (fx) => [fx.turned, 90, true, false]],
  ['prepareComparePair', 'prepare_compare_pair', (fx) => [fx.a, fx.b, 7]],
  ['cancelCompareJob', 'cancel_compare_job', () => [7]],
  ['getMetadata', 'get_metadata', (fx) => [fx.a]],
  ['getFileIdentity', 'get_file_identity', (fx) => [fx.a]],
  ['addHistory', 'add_history', (fx) => ['single', fx.dir]],
  ['setFolderPosition', 'set_folder_position', (fx) => ['single', fx.dir, 'a.png']],
  ['getFolderPosition', 'get_folder_position', (fx) => ['single', fx.dir]],
  ['getHistory', 'get_history', () => []],
  ['clearHistory', 'clear_history', () => ['compare_a']],
  ['getClipboardAutoPinStatus', 'get_clipboard_auto_pin_status', () => [], 'autoPin'],
  ['setClipboardAutoPinEnabled', 'set_clipboard_auto_pin_enabled', () => [false], 'autoPin'],
  ['setClipboardAutoPinPaused', 'set_clipboard_auto_pin_paused', () => [false], 'autoPin'],
  ['setClipboardAutoPinShortcut', 'set_clipboard_auto_pin_shortcut', () => ['Ctrl+Alt+A'], 'autoPin'],
  ['setClipboardAutoPinPosition', 'set_clipboard_auto_pin_position', () => ['auto'], 'autoPin'],
  ['getPinSession', 'get_pin_session', () => ['pin-1'], 'pin'],
  [
    'createPinControlsWindow',
    'create_pin_controls_window',
    () => [{ pinId: 'pin-1', controlsMode: 'full', alwaysOnTop: true }],
    'pin',
  ],
  ['updatePinControlsLayout', 'update_pin_controls_layout', () => ['pin-1', 'compact'], 'pin'],
  ['startPinControlsMonitor', 'start_pin_controls_monitor', () => ['pin-1', 1200], 'pin'],
  ['setPinControlsEnabled', 'set_pin_controls_enabled', () => ['pin-1', true, 1200], 'pin'],
  ['setPinInteractionState', 'set_pin_interaction_state', () => ['pin-1', 'idle', false, false], 'pin'],
  ['stopPinControlsMonitor', 'stop_pin_controls_monitor', () => ['pin-1'], 'pin'],
  ['configurePinContentWindow', 'configure_pin_content_window', () => ['pin-1'], 'pin'],
  ['preparePinWindowClose', 'prepare_pin_window_close', () => [], 'pin'],
  ['startPinContentDrag', 'start_pin_content_drag', () => ['pin-1'], 'pin'],
  ['savePinSnapshot', 'save_pin_snapshot', (fx) => ['pin-1', fx.dataUrl], 'pin'],
  ['deletePinSnapshot', 'delete_pin_snapshot', (fx) => [fx.snapshot], 'pin'],
  ['setPinWindowOpacity', 'set_pin_window_opacity', () => ['pin-1', 0.8], 'pin'],
  ['deletePinSession', 'delete_pin_session', () => ['pin-1'], 'pin'],
  ['takePendingAutomationRequests', 'take_pending_automation_requests', () => []],
  ['takePendingExternalOpenPaths', 'take_pending_external_open_paths', () => []],
  // Decoded, then refused: no request handed this acknowledgement path out.
  [
    'completeAutomationRequest',
    'complete_automation_request',
    (fx) => [
      fx.ack,
      { ok: true, command: 'snapshot', workspace: null, message: 'm', artifacts: [], metrics: {}, warnings: [] },
    ],
  ],
  ['focusAppProcess', 'focus_app_process', () => []],
  ['getAgentIntegrationStatus', 'get_agent_integration_status', () => []],
  ['getUpdateChannelInfo', 'get_update_channel_info', () => []],
  ['checkForUpdate', 'check_for_update', () => ['en-US']],
  ['installUpdate', 'install_update', () => []],
  ['openExternalUrl', 'open_external_url', () => ['https://vistelo.app/']],
  // Last: it ends the program once no content window is visible (the bridge's main page is).
  ['exitIfNoVisibleContentWindows', 'exit_if_no_visible_content_windows', () => []],
];

// Answers that mean the call never got past its arguments, or its handler could not run.
const BROKEN = [/^invalid args `/, /^state not managed for field /, /^command failed: /, /^command ended without an answer$/];

async function coreCommandNames() {
  const header = await readFile(join(repoRoot, 'src', 'dispatch', 'command_table.hpp'), 'utf8');
  return new Set([...header.matchAll(/\{"([a-z_]+)", (?:sync|task)\}/g)].map((match) => match[1]));
}

function callWrapper(page, name, args) {
  return page.evaluate(
    async ({ name, args }) => {
      try {
        return { ok: true, value: await window.__visteloCommands[name](...args) };
      } catch (error) {
        return { ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) };
      }
    },
    { name, args },
  );
}

describe('command wrappers against the real core', () => {
  let folders;
  let core;
  let browser;

  before(async () => {
    folders = await makeFolders();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
    await folders?.remove();
  });

  it('every wrapper reaches its handler with arguments the core decodes', T, async (t) => {
    const root = join(folders.root, 'pictures');
    const fx = {
      root,
      dir: join(root, 'set'),
      nested: join(root, 'set', 'nested'),
      a: join(root, 'set', 'a.png'),
      b: join(root, 'set', 'b.png'),
      turned: join(root, 'turned.png'),
      missing: join(root, 'set', 'missing.png'),
      snapshot: join(root, 'pin-1-snapshot.png'),
      ack: join(root, 'request.ack.json'),
      answers: {},
    };
    await mkdir(fx.nested, { recursive: true });
    const image = png(6, 4, 10);
    await writeFile(fx.a, image);
    await writeFile(fx.b, png(6, 4, 200));
    await writeFile(join(fx.nested, 'c.png'), png(3, 3, 90));
    await copyFile(fx.a, fx.turned);
    await copyFile(fx.a, fx.snapshot);
    fx.dataUrl = `data:image/png;base64,${image.toString('base64')}`;

    core = await startRealCore(folders);
    browser = await launchContext();
    let bridge;
    const { page, problems } = await openWindow(browser.context, { pageUrl: () => core.url }, { prepare: (created) => (bridge = recordBridge(created)) });
    // Once the consent dialog stands, the page itself sends nothing until it is answered.
    await page.locator('.legal-consent-modal').waitFor(WAIT);
    await page.waitForFunction(() => typeof window.__visteloCommands === 'object', null, WAIT);

    const wrappers = await page.evaluate(() => Object.keys(window.__visteloCommands).sort());
    assert.deepEqual(wrappers, ROWS.map(([name]) => name).sort(), 'a wrapper without a row, or a row without a wrapper');
    const known = await coreCommandNames();
    assert.ok(known.size > 50, 'the core command table was not read');

    const failures = [];
    const wiredSinceListed = [];
    for (const [name, cmd, argsOf, notBuilt] of ROWS) {
      assert.ok(known.has(cmd), `${name} sends ${cmd}, which is no row of the core's command table`);
      assert.ok(notBuilt === undefined || notBuilt in NOT_BUILT, `${name}: unknown area ${notBuilt}`);
      bridge.clear();
      const answer = await callWrapper(page, name, argsOf(fx));
      const sent = await bridge.waitFor((entry) => !entry.cmd.startsWith('shell:'), {
        ...WAIT,
        core,
        what: `call of ${name}`,
      });
      if (sent.cmd !== cmd) failures.push(`${name}: sent ${sent.cmd}, not ${cmd}`);
      if (answer.ok) {
        fx.answers[name] = answer.value;
        if (notBuilt) wiredSinceListed.push(name);
        continue;
      }
      const notFound = answer.error === `Command ${cmd} not found`;
      if (BROKEN.some((pattern) => pattern.test(answer.error))) failures.push(`${name}: ${answer.error}`);
      else if (notFound && !notBuilt) failures.push(`${name}: ${answer.error} (its area is wired)`);
      else if (!notFound && notBuilt) wiredSinceListed.push(name);
    }
    assert.deepEqual(failures, []);
    // The rows above that must have answered with a value, so the fixture was usable.
    for (const name of ['loadAppState', 'scanFolder', 'classifyExternalPaths', 'getThumbnailPath', 'prepareComparePair',
      'getUpdateChannelInfo', 'openExternalUrl']) {
      assert.ok(name in fx.answers, `${name} did not answer with a value`);
    }
    if (wiredSinceListed.length > 0) {
      t.diagnostic(`wired now, still listed as not built: ${wiredSinceListed.join(', ')}`);
    }
    assert.deepEqual(problems, []);
  });
});
