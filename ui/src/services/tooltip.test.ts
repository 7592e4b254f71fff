import { describe, expect, it } from 'vitest';
import { ManualClock } from './testing_clock';
import { TooltipController } from './tooltip';
import { placeTooltip, type Rect, type TooltipPlacement } from './tooltip_placement';

const view = { width: 800, height: 600 };
const tip = { width: 100, height: 30 };
const rect = (left: number, top: number, w = 40, h = 20): Rect => ({ left, top, right: left + w, bottom: top + h });

describe('tooltip placement', () => {
  it.each<[string, TooltipPlacement, Rect, { side: string; x: number; y: number }]>([
    ['auto prefers below', 'auto', rect(380, 100), { side: 'bottom', x: 350, y: 127 }],
    ['auto goes above near the bottom edge', 'auto', rect(380, 560), { side: 'top', x: 350, y: 523 }],
    ['auto goes right when neither fits vertically', 'auto', { left: 10, top: 0, right: 50, bottom: 600 }, { side: 'right', x: 57, y: 285 }],
    ['auto ends left', 'auto', { left: 700, top: 0, right: 790, bottom: 600 }, { side: 'left', x: 593, y: 285 }],
    ['requested side is kept', 'top', rect(380, 100), { side: 'top', x: 350, y: 63 }],
    ['clamped at the left edge', 'bottom', rect(0, 100), { side: 'bottom', x: 6, y: 127 }],
    ['clamped at the right edge', 'bottom', rect(780, 100, 20), { side: 'bottom', x: 694, y: 127 }],
    ['clamped at the top edge', 'top', rect(380, 10), { side: 'top', x: 350, y: 6 }],
  ])('%s', (_name, placement, anchor, expected) => {
    expect(placeTooltip(placement, anchor, tip, view)).toEqual(expected);
  });

  it('needs the gap and margin to fit below', () => {
    // 600 - 557 = 43 = 30 + 13 fits exactly; one pixel lower does not.
    expect(placeTooltip('auto', { left: 0, top: 537, right: 40, bottom: 557 }, tip, view).side).toBe('bottom');
    expect(placeTooltip('auto', { left: 0, top: 538, right: 40, bottom: 558 }, tip, view).side).toBe('top');
  });
});

describe('tooltip timing', () => {
  const anchor = rect(0, 0);

  it('shows after 250 ms, then quickly while moving between controls', () => {
    const clock = new ManualClock();
    const tooltip = new TooltipController(clock);
    tooltip.show('  Settings  ', anchor);
    clock.advance(249);
    expect(tooltip.current().visible).toBe(false);
    clock.advance(1);
    expect(tooltip.current()).toMatchObject({ visible: true, text: 'Settings', seq: 1 });

    tooltip.show('Other', anchor);
    clock.advance(40);
    expect(tooltip.current()).toMatchObject({ text: 'Other', seq: 2 });

    tooltip.hide();
    clock.advance(100);
    expect(tooltip.current().visible).toBe(false);
    clock.advance(259);
    tooltip.show('Again', anchor);
    clock.advance(40);
    expect(tooltip.current()).toMatchObject({ visible: true, text: 'Again' });
  });

  it('waits the full delay once the last hide is 360 ms old', () => {
    const clock = new ManualClock();
    const tooltip = new TooltipController(clock);
    tooltip.show('A', anchor);
    clock.advance(250);
    tooltip.hideNow();
    clock.advance(360);
    tooltip.show('B', anchor);
    clock.advance(40);
    expect(tooltip.current().visible).toBe(false);
    clock.advance(210);
    expect(tooltip.current().visible).toBe(true);
  });

  it('ignores blank texts and lets a new request cancel a pending hide', () => {
    const clock = new ManualClock();
    const tooltip = new TooltipController(clock);
    tooltip.show('   ', anchor);
    clock.advance(1000);
    expect(tooltip.current().visible).toBe(false);
    expect(clock.pending()).toBe(0);

    tooltip.show('A', anchor);
    clock.advance(250);
    tooltip.hide();
    clock.advance(50);
    tooltip.show('A', anchor);
    clock.advance(100);
    expect(tooltip.current().visible).toBe(true);
  });
});

describe('tooltip lifetime', () => {
  const anchor = rect(0, 0);
  const a = {} as Element;
  const b = {} as Element;

  // Each case: what happened to which control, and whether a tooltip shows after all timers.
  it.each<[string, (tooltip: TooltipController, clock: ManualClock) => void, string | null]>([
    ['a shown tooltip goes with its control', (t, c) => (t.show('A', anchor, 'auto', a), c.advance(250), t.release(a)), null],
    ['a pending one never shows', (t, c) => (t.show('A', anchor, 'auto', a), c.advance(100), t.release(a)), null],
    ['another control leaving keeps it', (t, c) => (t.show('A', anchor, 'auto', a), c.advance(250), t.release(b)), 'A'],
    [
      'the control shown before the next one leaves',
      (t, c) => (t.show('A', anchor, 'auto', a), c.advance(250), t.show('B', anchor, 'auto', b), c.advance(40), t.release(a)),
      'B',
    ],
    [
      'the next one leaves before it shows',
      (t, c) => (t.show('A', anchor, 'auto', a), c.advance(250), t.show('B', anchor, 'auto', b), t.release(b)),
      null,
    ],
  ])('%s', (_name, steps, shown) => {
    const clock = new ManualClock();
    const tooltip = new TooltipController(clock);
    steps(tooltip, clock);
    clock.advance(1000);
    expect(tooltip.current().visible ? tooltip.current().text : null).toBe(shown);
  });
});
