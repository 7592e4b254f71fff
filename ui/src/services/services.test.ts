import { describe, expect, it, vi } from 'vitest';
import { openOutsideLink, normaliseOutsideUrl } from './links';
import { withIdentity } from './assets';
import { parsePlaybackInterval, parsePlaybackMode, parseSidebarWidth, readItem, setStorageProvider, writeItem } from './storage';

describe('outside links', () => {
  it.each([
    ['https://example.test/a b', 'https://example.test/a%20b'],
    ['HTTP://Example.TEST', 'http://example.test/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
  ])('%s -> %s', (text, expected) => {
    expect(normaliseOutsideUrl(text)).toBe(expected);
  });

  it('opens through the core, and in the page when the core fails', async () => {
    const fallback = vi.fn();
    await openOutsideLink('https://example.test', async () => null, fallback);
    expect(fallback).not.toHaveBeenCalled();
    await openOutsideLink('https://example.test', async () => Promise.reject('no browser'), fallback);
    expect(fallback).toHaveBeenCalledWith('https://example.test/');
    const open = vi.fn();
    await openOutsideLink('ftp://example.test', open, fallback);
    expect(open).not.toHaveBeenCalled();
  });
});

describe('asset identity', () => {
  it.each([
    ['asset://localhost/%2Fa.jpg', 'k 1', 'asset://localhost/%2Fa.jpg?visteloSig=k%201'],
    ['http://h/asset?path=%2Fa.jpg', 'k&1', 'http://h/asset?path=%2Fa.jpg&visteloSig=k%261'],
    ['asset://localhost/x', '', 'asset://localhost/x'],
  ])('%s + %s', (url, key, expected) => {
    expect(withIdentity(url, key)).toBe(expected);
  });
});

describe('local storage conventions', () => {
  it.each([
    ['auto', 'auto'],
    ['loop', 'loop'],
    ['Auto', 'manual'],
    [null, 'manual'],
  ] as const)('playback mode %j -> %s', (text, mode) => {
    expect(parsePlaybackMode(text)).toBe(mode);
  });

  it.each([
    ['5', 5],
    ['10', 10],
    ['4', 3],
    ['5.0', 3],
    [null, 3],
  ] as const)('playback interval %j -> %d', (text, seconds) => {
    expect(parsePlaybackInterval(text)).toBe(seconds);
  });

  it.each([
    [null, 300],
    ['wide', 320],
    ['', 320],
    ['250', 300],
    ['999', 420],
    ['350.5', 350.5],
  ] as const)('sidebar width %j -> %d', (text, width) => {
    expect(parseSidebarWidth(text)).toBe(width);
  });

  it('reads defaults and writes nothing without a store', () => {
    setStorageProvider(() => null);
    expect(readItem('vistelo.x')).toBeNull();
    expect(writeItem('vistelo.x', '1')).toBe(false);
    setStorageProvider(() => {
      throw new Error('denied');
    });
    expect(readItem('vistelo.x')).toBeNull();
    setStorageProvider(null);
  });
});
