import { describe, expect, it } from 'vitest';
import { anchoredToastPosition } from './board_toast';
import { multiItemsFromText, multiItemsOf } from './multi_session';

describe('multi-image viewer session', () => {
  it('keeps the first nine of twelve items', () => {
    const items = Array.from({ length: 12 }, (_, i) => ({ id: `i${i}`, path: `/p/${i}.png`, filename: `${i}.png`, content_signature: 's' }));
    const kept = multiItemsOf({ items });
    expect(kept.map((i) => i.id)).toEqual(items.slice(0, 9).map((i) => i.id));
  });

  it.each([[{ items: 'nope' }], [{ items: { 0: {} } }], [null], [[]], [42]])('gives no items for %j', (session) => {
    expect(multiItemsOf(session)).toEqual([]);
  });

  it('reads stored text, unreadable text as none', () => {
    expect(multiItemsFromText('{"items":[{"id":"a","path":"/x.png","filename":"x.png"}]}')).toEqual([
      { id: 'a', path: '/x.png', filename: 'x.png', content_signature: '' },
    ]);
    expect(multiItemsFromText('{broken')).toEqual([]);
    expect(multiItemsFromText(null)).toEqual([]);
  });
});

describe('anchored toast placement', () => {
  const window = { width: 1000, height: 600 };
  it.each([
    ['left edge', { left: 0, width: 30, bottom: 40 }, 222, 48],
    ['right edge', { left: 980, width: 20, bottom: 40 }, 778, 48],
    ['middle', { left: 480, width: 40, bottom: 40 }, 500, 48],
    ['near the bottom', { left: 480, width: 40, bottom: 590 }, 500, 556],
  ])('%s', (_what, control, centerX, top) => {
    expect(anchoredToastPosition(control, window)).toEqual({ centerX, top });
  });

  it('centres the toast of a narrow window whatever the control', () => {
    for (const left of [0, 290]) {
      expect(anchoredToastPosition({ left, width: 10, bottom: 0 }, { width: 300, height: 600 }).centerX).toBe(150);
    }
  });
});
