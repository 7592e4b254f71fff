import { describe, expect, it } from 'vitest';
import { normaliseSession } from './viewer_session';

const a = { path: '/p/a.png', filename: 'a.png' };
const b = { path: '/p/b.png', filename: 'b.png' };

describe('a session taken in by the viewer', () => {
  it.each([
    ['images not a list', { images: 'a.png', currentIndex: 2 }, { images: [], currentIndex: 0 }],
    ['index past the end', { images: [a, b], currentIndex: 9 }, { images: [a, b], currentIndex: 1 }],
    ['negative index', { images: [a, b], currentIndex: -3 }, { images: [a, b], currentIndex: 0 }],
    ['records without a path are left out', { images: [null, { filename: 'x' }, { path: '/q/c.png' }], currentIndex: 0 },
      { images: [{ path: '/q/c.png', filename: 'c.png' }], currentIndex: 0 }],
  ])('%s', (_name, value, expected) => {
    expect(normaliseSession(value)).toMatchObject(expected);
  });

  it.each([
    ['nothing given', {}, { rotationDeg: 0, flippedHorizontal: false, flippedVertical: false }, 480, false],
    ['rotated and flipped', { rotationDeg: 90, flippedHorizontal: true, flippedVertical: 'yes' },
      { rotationDeg: 90, flippedHorizontal: true, flippedVertical: false }, 480, false],
    ['rotation not a number, a small pin edge, simple', { rotationDeg: '90', pinMaxEdge: 10, simple: true },
      { rotationDeg: 0, flippedHorizontal: false, flippedVertical: false }, 320, true],
    ['a large pin edge', { pinMaxEdge: 5000 }, { rotationDeg: 0, flippedHorizontal: false, flippedVertical: false }, 960, false],
  ])('%s', (_name, value, transform, pinMaxEdge, simple) => {
    expect(normaliseSession(value)).toMatchObject({ transform, pinMaxEdge, simple });
  });

  it('normalises playback as the main window does', () => {
    expect(normaliseSession({ mode: 'loop', running: true, interval: 4 }).playback).toEqual({ mode: 'loop', running: true, interval: 3 });
    expect(normaliseSession({ mode: 'x', running: true, interval: 10 }).playback).toEqual({ mode: 'manual', running: false, interval: 10 });
  });
});
