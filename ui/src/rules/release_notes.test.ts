import { describe, expect, it } from 'vitest';
import { parseReleaseNotes, splitLinks } from './release_notes';

describe('release notes', () => {
  it('reads a heading, a list of two and a paragraph with a link', () => {
    const notes = '# What changed\r\n- Faster thumbnails\n* Pins remember size\n\nSee [the notes](https://vistelo.app/n) for\nmore.';
    expect(parseReleaseNotes(notes)).toEqual([
      { kind: 'heading', parts: [{ text: 'What changed' }] },
      { kind: 'list', items: [[{ text: 'Faster thumbnails' }], [{ text: 'Pins remember size' }]] },
      {
        kind: 'paragraph',
        parts: [{ text: 'See ' }, { text: 'the notes', href: 'https://vistelo.app/n' }, { text: ' for more.' }],
      },
    ]);
  });

  it.each([[''], ['\n  \n\t\n'], [null], [undefined]])('notes %j give nothing', (notes) => {
    expect(parseReleaseNotes(notes)).toEqual([]);
  });

  it('a plain line after a list starts a paragraph; four hashes are text', () => {
    expect(parseReleaseNotes('- one\ntwo\n#### four')).toEqual([
      { kind: 'list', items: [[{ text: 'one' }]] },
      { kind: 'paragraph', parts: [{ text: 'two #### four' }] },
    ]);
  });

  it.each([
    ['a script address', '[x](javascript:alert(1))', [{ text: '[x](javascript:alert(1))' }]],
    ['an address holding ")"', '[x](https://a/b)c)', [{ text: 'x', href: 'https://a/b' }, { text: 'c)' }]],
    ['an address with a space', '[x](https://a b)', [{ text: '[x](https://a b)' }]],
    ['markup', '<img src=x onerror=alert(1)>', [{ text: '<img src=x onerror=alert(1)>' }]],
    ['an empty label', '[](https://a)', [{ text: '[](https://a)' }]],
    ['nested brackets', '[a [b](http://c)', [{ text: '[a ' }, { text: 'b', href: 'http://c' }]],
    ['two links', '[a](http://x) and [b](https://y)', [
      { text: 'a', href: 'http://x' },
      { text: ' and ' },
      { text: 'b', href: 'https://y' },
    ]],
    ['an unclosed run', '[a](http://x [b](', [{ text: '[a](http://x [b](' }]],
  ])('%s', (_name, line, parts) => {
    expect(splitLinks(line)).toEqual(parts);
  });

  it('a long unclosed run stays text', () => {
    const line = '[a]('.repeat(25_000);
    expect(splitLinks(line)).toEqual([{ text: line }]);
  });
});
