// What a wheel turn asks of a picture view.

export interface WheelTurn {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
}

// 1 for a turn down (the next picture, or zoom out), -1 for a turn up, 0 for a turn that is
// mostly sideways: a tilted wheel, Shift with the wheel or a touchpad's sideways swipe neither
// steps nor zooms.
export function verticalTurn(turn: Pick<WheelTurn, 'deltaX' | 'deltaY'>): -1 | 0 | 1 {
  if (!(Math.abs(turn.deltaY) > Math.abs(turn.deltaX))) return 0;
  return turn.deltaY > 0 ? 1 : -1;
}
