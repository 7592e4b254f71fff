import { describe, expect, it, vi } from 'vitest';
import { HostAdapter, type HostGlobals } from './host_adapter';
import { platformKindOf } from './index';

function host(reply: (message: { id: number; cmd: string; args: unknown }) => unknown) {
  const postMessage = vi.fn(async (message: unknown) => reply(message as { id: number; cmd: string; args: unknown }));
  const globals: HostGlobals = { webkit: { messageHandlers: { vistelo: { postMessage } } }, __VISTELO_HOST__: { label: 'pin-3' } };
  return { adapter: new HostAdapter(globals, 'linux'), globals, postMessage };
}

describe('host adapter', () => {
  it('posts one call object and resolves with the value', async () => {
    const { adapter, postMessage } = host((m) => ({ id: m.id, ok: true, value: { echoed: m.cmd } }));
    await expect(adapter.invoke('load_app_state')).resolves.toEqual({ echoed: 'load_app_state' });
    expect(postMessage).toHaveBeenCalledWith({ id: 1, cmd: 'load_app_state', args: {} });
    expect(adapter.currentLabel()).toBe('pin-3');
  });

  it.each([
    ['an error answer', () => ({ ok: false, error: 'No such folder.' }), 'No such folder.'],
    ['a JSON text answer', () => JSON.stringify({ ok: false, error: 'denied' }), 'denied'],
    ['a malformed answer', () => null, 'malformed answer to scan_folder'],
    ['an answer that is no JSON', () => '{oops', 'malformed answer to scan_folder'],
    ['a failed post', () => Promise.reject(new Error('handler gone')), 'handler gone'],
  ])('rejects with a sentence on %s', async (_name, reply, sentence) => {
    const { adapter } = host(reply);
    await expect(adapter.invoke('scan_folder', { folder: '/x' })).rejects.toBe(sentence);
  });

  it('delivers events to listeners until they stop listening', async () => {
    const { adapter, globals } = host(() => ({ ok: true, value: null }));
    const seen: unknown[] = [];
    const stop = await adapter.listen('clipboard-auto-pin:toast', (payload) => seen.push(payload));
    globals.__visteloDispatch?.('clipboard-auto-pin:toast', 'settings.autoPinToastPaused');
    stop();
    globals.__visteloDispatch?.('clipboard-auto-pin:toast', 'again');
    expect(seen).toEqual(['settings.autoPinToastPaused']);
  });

  it('encodes the whole path into the asset URL', () => {
    const { adapter } = host(() => null);
    expect(adapter.assetUrl('/home/u/a #1?.jpg')).toBe('asset://localhost/%2Fhome%2Fu%2Fa%20%231%3F.jpg');
  });
});

describe('platform kind', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
  ] as const)('%s', (agent, kind) => {
    expect(platformKindOf(agent)).toBe(kind);
  });
});
