import { describe, expect, it } from 'vitest';
import { sidewaysScroll } from './toolbar_wheel';

// A toolbar 300 px wide holding 500 px of controls: it scrolls from 0 to 200.
const box = (scrollLeft: number, scrollWidth = 500) => ({ scrollLeft, scrollWidth, clientWidth: 300 });
const turn = (deltaY: number, deltaX = 0, deltaMode = 0) => ({ deltaX, deltaY, deltaMode });

describe('a vertical wheel over a toolbar that scrolls sideways', () => {
  it.each([
    ['down scrolls right', turn(53), box(0), 53],
    ['up scrolls left', turn(-53), box(100), 47],
    ['lines are counted in pixels', turn(3, 0, 1), box(0), 120],
    ['a page is the toolbar width, up to the end', turn(1, 0, 2), box(0), 200],
    ['past the end stops there', turn(120), box(150), 200],
    ['past the start stops there', turn(-120), box(50), 0],
  ])('%s', (_name, wheel, toolbar, scrollLeft) => {
    expect(sidewaysScroll(wheel, toolbar)).toBe(scrollLeft);
  });

  it.each([
    ['the controls fit', turn(53), box(0, 300)],
    ['the turn is mostly sideways, which the view scrolls itself', turn(10, 20), box(0)],
    ['it is at the end already', turn(53), box(200)],
    ['it is at the start already', turn(-53), box(0)],
  ])('is left alone when %s', (_name, wheel, toolbar) => {
    expect(sidewaysScroll(wheel, toolbar)).toBeNull();
  });
});
