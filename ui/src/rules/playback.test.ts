import { describe, expect, it } from 'vitest';
import {
  applyPlayback,
  chooseInterval,
  chooseMode,
  normalisePlayback,
  onExpiry,
  pause,
  PlaybackTimer,
  playButton,
  stop,
  toggle,
  TripleGate,
  type PlaybackState,
} from './playback';

const S = (mode: PlaybackState['mode'], running: boolean, interval = 3): PlaybackState => ({ mode, running, interval });

describe('playback operations', () => {
  it.each([
    ['choose auto starts at once', S('manual', false), (s: PlaybackState) => chooseMode(s, 'auto'), S('auto', true)],
    ['choose manual stops', S('loop', true, 5), (s: PlaybackState) => chooseMode(s, 'manual'), S('manual', false, 5)],
    ['choose interval 10', S('auto', true), (s: PlaybackState) => chooseInterval(s, 10), S('auto', true, 10)],
    ['choose interval 4 reads as 3', S('auto', true, 5), (s: PlaybackState) => chooseInterval(s, 4), S('auto', true, 3)],
    ['apply keeps a paused loop', S('manual', false), (s: PlaybackState) => applyPlayback(s, 'loop', false, 2), S('loop', false, 2)],
    ['apply forces running off in manual', S('auto', true), (s: PlaybackState) => applyPlayback(s, 'manual', true, 5), S('manual', false, 5)],
    ['apply with a bad interval', S('auto', true, 5), (s: PlaybackState) => applyPlayback(s, 'auto', true, '5'), S('auto', true, 3)],
    ['apply with an unknown mode', S('auto', true, 5), (s: PlaybackState) => applyPlayback(s, 'x' as never, true, 5), S('manual', false, 5)],
    ['pause a running loop', S('loop', true), pause, S('loop', false)],
    ['pause in manual changes nothing', S('manual', false), pause, S('manual', false)],
    ['stop keeps the interval', S('auto', true, 10), stop, S('manual', false, 10)],
    ['toggle pauses', S('auto', true), (s: PlaybackState) => toggle(s, 5), S('auto', false)],
    ['toggle resumes', S('loop', false), (s: PlaybackState) => toggle(s, 2), S('loop', true)],
    ['toggle with one image does nothing', S('auto', false), (s: PlaybackState) => toggle(s, 1), S('auto', false)],
    ['toggle in manual does nothing', S('manual', false), (s: PlaybackState) => toggle(s, 5), S('manual', false)],
  ])('%s', (_name, before, op, after) => {
    expect(op(before)).toEqual(after);
  });

  it.each([
    [['auto', true, 5], S('auto', true, 5)],
    [['loop', 'yes', 2], S('loop', false, 2)],
    [['fast', true, 1], S('manual', false, 1)],
    [[undefined, undefined, undefined], S('manual', false, 3)],
  ])('received values %j normalise to %j', ([mode, running, interval], expected) => {
    expect(normalisePlayback(mode, running, interval)).toEqual(expected);
  });

  it.each([
    ['loop wraps from the last', 'loop', 4, 5, { index: 0 }],
    ['auto stops on the last', 'auto', 4, 5, 'stop'],
    ['auto steps on', 'auto', 1, 5, { index: 2 }],
    ['auto with the index past the end stops', 'auto', 7, 5, 'stop'],
  ] as const)('expiry: %s', (_name, mode, index, count, expected) => {
    expect(onExpiry(S(mode, true), index, count)).toEqual(expected);
  });

  it.each([
    [S('manual', false), 5, { icon: 'playbackPlay', titleKey: 'toolbar.playbackUnavailable', disabled: true }],
    [S('auto', true), 5, { icon: 'playbackPause', titleKey: 'toolbar.playbackPause', disabled: false }],
    [S('loop', false), 1, { icon: 'playbackPlay', titleKey: 'toolbar.playbackStart', disabled: true }],
  ])('play button of %j with %d images', (s, count, expected) => {
    expect(playButton(s, count)).toEqual(expected);
  });
});

describe('the playback timer', () => {
  function fakeTimers() {
    const armed: Array<{ fn: () => void; ms: number; live: boolean }> = [];
    return {
      armed,
      timers: {
        setTimeout: (fn: () => void, ms: number) => {
          const t = { fn, ms, live: true };
          armed.push(t);
          return t;
        },
        clearTimeout: (t: unknown) => void ((t as { live: boolean }).live = false),
      },
      live: () => armed.filter((t) => t.live),
      fire: () => {
        const t = armed.find((a) => a.live)!;
        t.live = false;
        t.fn();
      },
    };
  }

  it('arms one timer, re-arms on a change and leaves it alone on a repeat', () => {
    const f = fakeTimers();
    let expired = 0;
    const timer = new PlaybackTimer(f.timers, () => (expired += 1));
    timer.update(true, S('auto', true, 2), 0, 5);
    timer.update(true, S('auto', true, 2), 0, 5);
    expect(f.armed).toHaveLength(1);
    timer.update(true, S('auto', true, 2), 1, 5); // a manual step restarts the full wait
    expect(f.live()).toEqual([expect.objectContaining({ ms: 2000 })]);
    expect(f.armed).toHaveLength(2);
    f.fire();
    expect(expired).toBe(1);
    timer.update(true, S('auto', true, 2), 1, 5); // the same inputs after expiry arm again
    expect(f.live()).toHaveLength(1);
  });

  it.each([
    ['inactive tab', false, S('auto', true), 5],
    ['paused', true, S('loop', false), 5],
    ['manual', true, S('manual', false), 5],
    ['one image', true, S('loop', true), 1],
  ])('no timer when %s', (_name, armed, s, count) => {
    const f = fakeTimers();
    const timer = new PlaybackTimer(f.timers, () => {});
    timer.update(true, S('auto', true), 0, 5);
    timer.update(armed, s, 0, count);
    expect(f.live()).toHaveLength(0);
  });
});

describe('the reported triple', () => {
  it('is sent first, then only on change', () => {
    const gate = new TripleGate();
    const sent = [S('manual', false), S('manual', false), S('auto', true), S('auto', true, 5), S('auto', true, 5), S('manual', false)].map(
      (s) => gate.changed(s),
    );
    expect(sent).toEqual([true, false, true, true, false, true]);
  });
});
