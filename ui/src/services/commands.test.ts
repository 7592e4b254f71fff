import { describe, expect, it } from 'vitest';
import { commands, exposeToTestDriver } from './commands';

describe('wrappers for the test driver', () => {
  const handler = { postMessage: async () => null };
  it.each([
    ['a loopback test page', '?ipcToken=abc&ipcLabel=main', undefined, true],
    ['the desktop page', '', handler, false],
    ['the desktop page, even with the query', '?ipcToken=abc', handler, false],
    ['a page with no bridge', '?view=pin', undefined, false],
  ])('%s', (_name, search, vistelo, exposed) => {
    const win: Parameters<typeof exposeToTestDriver>[0] = {
      location: { search },
      webkit: vistelo ? { messageHandlers: { vistelo } } : undefined,
    };
    expect(exposeToTestDriver(win)).toBe(exposed);
    expect(win.__visteloCommands).toBe(exposed ? commands : undefined);
  });
});
