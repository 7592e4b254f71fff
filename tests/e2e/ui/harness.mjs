// Shared set-up of the UI flows: one fake core, one persistent Chromium context (windows share
// local storage like the program's windows), a fake clock and artefact paths.
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';

export { chromium };
import { FakeCore } from './fake_core.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const distDir = join(repoRoot, 'ui', 'dist');
export const resultsDir = join(here, 'test-results');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export const START_TIME = new Date('2026-08-03T09:30:00.000Z');
export const PAUSED_AT = new Date(START_TIME.getTime() + 1000);

export async function launchContext(options = {}) {
  const userDataDir = await mkdtemp(join(process.env.TMPDIR ?? tmpdir(), 'vistelo-ui-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.VISTELO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    locale: options.locale ?? 'en-US',
    viewport: { width: 1180, height: 720 },
    colorScheme: options.colorScheme ?? 'light',
    ...(options.deviceScaleFactor ? { deviceScaleFactor: options.deviceScaleFactor } : {}),
  });
  // Timers only move when a test advances them; Date reads a fixed moment. The context's first
  // blank page goes first: its clock would run in real time between these two calls, and a stall
  // past the second fails the pause. Pages opened later start from the clock's record, paused.
  for (const page of context.pages()) await page.close();
  await context.clock.install({ time: START_TIME });
  await context.clock.pauseAt(PAUSED_AT);
  return {
    context,
    async close() {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

// One fake core and one browser context for the calling suite; each flow starts with no page
// open, an empty local storage and a reset core. `clean()` does the same in the middle of a flow.
export function useFakeCore() {
  const core = new FakeCore(distDir);
  const browser = {};
  const clean = async () => {
    for (const page of browser.context.pages()) await page.close();
    const { page } = await openWindow(browser.context, core, { label: 'scratch', view: 'pin-controls' });
    await page.evaluate(() => localStorage.clear());
    await page.close();
    core.reset();
  };
  before(async () => {
    await core.start();
    Object.assign(browser, await launchContext());
  });
  after(async () => {
    await browser.close?.();
    if (core.origin) await core.stop();
  });
  beforeEach(clean);
  return { core, browser, clean };
}

// Opens a window page and collects what must never happen: page errors and CSP violations.
// prepare(page) runs before the page loads, so a recorder of its traffic sees the first calls.
export async function openWindow(context, core, { prepare, ...options } = {}) {
  const page = await context.newPage();
  prepare?.(page);
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`csp violation: ${event.violatedDirective}`);
    });
  });
  await page.goto(core.pageUrl(options));
  return { page, problems };
}

// Lets pending bridge answers and timers up to ms run.
export async function advance(page, ms) {
  await page.clock.runFor(ms);
}

export async function screenshot(page, name) {
  await mkdir(resultsDir, { recursive: true });
  await page.screenshot({ path: join(resultsDir, `${name}.png`) });
}
