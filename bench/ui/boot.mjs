// Bundle size of ui/dist and the time from navigation to the workspace tabs, against a blank
// page served by the same server in the same browser.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
// playwright-core comes from the UI test package, which owns the browser set-up.
import { CHROMIUM_ARGS, chromium, distDir } from '../../tests/e2e/ui/harness.mjs';
import { FakeCore } from '../../tests/e2e/ui/fake_core.mjs';

const RUNS = Number(process.env.VISTELO_BENCH_RUNS ?? 15);
const BUDGET_JS_BROTLI_KB = 150;

async function sizes(ext) {
  const dir = join(distDir, 'assets');
  let raw = 0;
  let brotli = 0;
  for (const name of (await readdir(dir)).filter((n) => n.endsWith(ext))) {
    const body = await readFile(join(dir, name));
    raw += body.length;
    brotli += brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { raw: raw / 1024, brotli: brotli / 1024 };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const core = await new FakeCore(distDir).start();
core.appState.accepted_legal_revision = '2026-07-01';
const browser = await chromium.launch({ executablePath: process.env.VISTELO_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
const context = await browser.newContext();
const blank = [];
const ours = [];
try {
  for (let i = 0; i < RUNS + 2; i += 1) {
    const page = await context.newPage();
    let start = performance.now();
    await page.goto(`${core.origin}/__blank.html`, { waitUntil: 'load' });
    const blankMs = performance.now() - start;
    start = performance.now();
    await page.goto(core.pageUrl(), { waitUntil: 'commit' });
    await page.locator('.workspace-tab').first().waitFor();
    await page.locator('.workspace-container').first().waitFor({ state: 'attached' });
    const oursMs = performance.now() - start;
    await page.close();
    if (i >= 2) {
      // the first two runs warm the browser and the file cache
      blank.push(blankMs);
      ours.push(oursMs);
    }
  }
} finally {
  await browser.close();
  await core.stop();
}

const js = await sizes('.js');
const css = await sizes('.css');
const fmt = (v) => v.toFixed(1);
console.log(`runs: ${RUNS}; boot = navigation to tabs and workspaces shown (median)`);
console.log(`js: ${fmt(js.raw)} KB raw, ${fmt(js.brotli)} KB brotli; css: ${fmt(css.raw)} KB raw, ${fmt(css.brotli)} KB brotli`);
const boot = median(ours);
const base = median(blank);
console.log(`boot: ours ${fmt(boot)} ms, blank page ${fmt(base)} ms, difference ${fmt(boot - base)} ms (goal: under 100 ms)`);
console.log(`bench ui.js-brotli: ours ${fmt(js.brotli)} KB, budget ${BUDGET_JS_BROTLI_KB} KB, ratio ${(js.brotli / BUDGET_JS_BROTLI_KB).toFixed(2)}`);
console.log(`bench ui.css-brotli: ours ${fmt(css.brotli)} KB, js-brotli ${fmt(js.brotli)} KB, ratio ${(css.brotli / js.brotli).toFixed(2)}`);
console.log(`bench ui.boot: ours ${fmt(boot)} ms, blank-page ${fmt(base)} ms, ratio ${(boot / base).toFixed(2)}`);
