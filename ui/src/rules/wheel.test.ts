import { describe, expect, it } from 'vitest';
import { verticalTurn } from './wheel';

describe('which way a wheel turn goes', () => {
  it.each([
    ['a notch down', 0, 53, 1],
    ['a notch up', 0, -53, -1],
    ['a line down', 0, 3, 1],
    ['a diagonal swipe, more down than sideways', 20, 30, 1],
    ['a diagonal swipe, more up than sideways', -20, -30, -1],
    ['a tilt right (or Shift with the wheel down)', 53, 0, 0],
    ['a tilt left (or Shift with the wheel up)', -53, 0, 0],
    ['a sideways swipe that trembles down', 40, 2, 0],
    ['a sideways swipe that trembles up', -40, -2, 0],
    ['as much sideways as down', 30, 30, 0],
    ['nothing at all', 0, 0, 0],
  ])('%s', (_name, deltaX, deltaY, turn) => {
    expect(verticalTurn({ deltaX, deltaY })).toBe(turn);
  });
});
