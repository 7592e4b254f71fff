// What every end-to-end harness that starts the real program needs: its own temporary
// folders, the environment that points the program at them, and a free loopback port.
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// HOME, XDG data/config/cache/runtime and the thumbnail cache under one temporary root,
// removed by remove().
export async function makeFolders(prefix = 'vistelo-e2e-') {
  const root = await mkdtemp(join(process.env.TMPDIR ?? tmpdir(), prefix));
  const folders = {
    root,
    home: join(root, 'home'),
    data: join(root, 'data'),
    config: join(root, 'config'),
    cache: join(root, 'xdg-cache'),
    runtime: join(root, 'run'),
    visteloCache: join(root, 'cache'),
  };
  await mkdir(folders.home, { recursive: true });
  await mkdir(folders.runtime, { recursive: true, mode: 0o700 });
  const updateCacheFile = join(root, 'update-manifest-cache.json');
  await seedUpdateCache(updateCacheFile);
  const openerDir = join(root, 'bin');
  const openedUrls = join(root, 'opened-urls.txt');
  await installFakeOpener(openerDir, openedUrls);
  return {
    ...folders,
    updateCacheFile,
    openerDir,
    openedUrls,
    appData: join(folders.data, 'vistelo'),
    stateFile: join(folders.data, 'vistelo', 'state.json'),
    // The web view's helper processes may still write its storage just after the program ends.
    remove: () => rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

// The process environment with the program's folders replaced by those of `folders`.
export function folderEnv(folders) {
  return {
    ...process.env,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CONFIG_HOME: folders.config,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: folders.runtime,
    VISTELO_CACHE_DIR: folders.visteloCache,
    ...(folders.updateCacheFile ? { VISTELO_UPDATE_CACHE_FILE: folders.updateCacheFile } : {}),
    ...(folders.openerDir ? { PATH: `${folders.openerDir}:${process.env.PATH ?? '/usr/bin:/bin'}` } : {}),
  };
}

// An update cache record that keeps every update check off the network: a failure just now
// with the longest back-off, beside a manifest that offers nothing. It holds whatever the
// build's product host is, so no endpoint needs to match.
export async function seedUpdateCache(file, nowSeconds = Math.floor(Date.now() / 1000)) {
  const record = {
    fetched_at_unix: nowSeconds,
    manifest_url: 'https://vistelo.invalid/tests/never-fetched.json',
    app_id: '100001',
    product_domain: 'https://vistelo.invalid',
    platform: 'windows',
    channel: 'official',
    manifest: { version: '0.0.0' },
    last_failure_at_unix: nowSeconds,
    failure_count: 4294967295,
  };
  await writeFile(file, JSON.stringify(record, null, 2));
}

// A stand-in for `xdg-open` first on PATH: the program's outside links land in `logFile`, one
// line each, and no browser ever starts during a test run.
export async function installFakeOpener(dir, logFile) {
  await mkdir(dir, { recursive: true });
  const script = join(dir, 'xdg-open');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${logFile.replaceAll("'", "'\\''")}'\n`);
  await chmod(script, 0o755);
}

// A loopback port free right now.
export async function freePort() {
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// `promise`, or a failure with message() once `ms` have passed.
export function withTimeout(promise, ms, message) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(typeof message === 'function' ? message() : message)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The accepted-terms fields of a state.json whose user agreed to the current terms, so a flow
// can start past the consent dialog.
export const ACCEPTED_TERMS = Object.freeze({
  accepted_legal_revision: '2026-07-01',
  accepted_at: '2026-07-02T08:00:00.000Z',
  app_id: '100001',
  product_domain: 'https://vistelo.app',
  version_code: 1003005,
  accepted_app_version_code: 1003005,
  user_agreement_url: 'https://vistelo.app/legal/user-agreement?locale=en-US',
  privacy_policy_url: 'https://vistelo.app/legal/privacy-policy?locale=en-US',
  accepted_locale: 'en-US',
});
