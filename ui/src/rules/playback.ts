import type { PlaybackMode } from './browse';

export type { PlaybackMode };

export const PLAYBACK_INTERVALS = [1, 2, 3, 5, 10] as const;
export const DEFAULT_INTERVAL = 3;

export interface PlaybackState {
  mode: PlaybackMode;
  running: boolean;
  interval: number;
}

export const MANUAL: PlaybackState = { mode: 'manual', running: false, interval: DEFAULT_INTERVAL };

export function isPlaybackMode(value: unknown): value is PlaybackMode {
  return value === 'manual' || value === 'auto' || value === 'loop';
}

export function normaliseInterval(value: unknown): number {
  return (PLAYBACK_INTERVALS as readonly unknown[]).includes(value) ? (value as number) : DEFAULT_INTERVAL;
}

// Values taken in from a session or an event: unknown mode is manual, running never in manual.
export function normalisePlayback(mode: unknown, running: unknown, interval: unknown): PlaybackState {
  const m = isPlaybackMode(mode) ? mode : 'manual';
  return { mode: m, running: m !== 'manual' && running === true, interval: normaliseInterval(interval) };
}

// ---- operations (each answers the new state) ----

export const chooseMode = (s: PlaybackState, mode: PlaybackMode): PlaybackState => ({ ...s, mode, running: mode !== 'manual' });

export const chooseInterval = (s: PlaybackState, interval: number): PlaybackState => ({ ...s, interval: normaliseInterval(interval) });

export const applyPlayback = (_s: PlaybackState, mode: PlaybackMode, running: boolean, interval: unknown): PlaybackState =>
  normalisePlayback(mode, running, interval);

export const pause = (s: PlaybackState): PlaybackState => (s.mode !== 'manual' && s.running ? { ...s, running: false } : s);

export const stop = (s: PlaybackState): PlaybackState => ({ ...s, mode: 'manual', running: false });

export function canToggle(s: PlaybackState, count: number): boolean {
  return s.mode !== 'manual' && count > 1;
}

export const toggle = (s: PlaybackState, count: number): PlaybackState =>
  canToggle(s, count) ? { ...s, running: !s.running } : s;

// ---- the timer ----

// The delay of the one playback timer, or null while none runs.
export function timerDelay(s: PlaybackState, count: number): number | null {
  return s.mode !== 'manual' && s.running && count > 1 ? s.interval * 1000 : null;
}

// What a timer expiry does: the next index, or stop (auto on the last image).
export function onExpiry(s: PlaybackState, index: number, count: number): { index: number } | 'stop' {
  if (index >= count - 1) return s.mode === 'loop' ? { index: 0 } : 'stop';
  return { index: index + 1 };
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// One timer, re-armed whenever what it depends on changes; a repeat of the same inputs leaves
// the running wait alone.
export class PlaybackTimer {
  private handle: unknown = null;
  private key = '';

  constructor(
    private readonly timers: Timers,
    private readonly expire: () => void,
  ) {}

  update(armed: boolean, s: PlaybackState, index: number, count: number): void {
    const delay = armed ? timerDelay(s, count) : null;
    const key = delay === null ? '' : `${s.mode}:${s.running}:${s.interval}:${index}:${count}`;
    if (key === this.key && (key === '' || this.handle !== null)) return;
    this.cancel();
    this.key = key;
    if (delay === null) return;
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      this.key = '';
      this.expire();
    }, delay);
  }

  cancel(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
    this.key = '';
  }
}

// ---- the triple reported to the main window ----

export const tripleOf = (s: PlaybackState): string => `${s.mode}:${s.running}:${s.interval}`;

// Answers true only for a triple that differs from the last one sent; the first always differs.
export class TripleGate {
  private last: string | null = null;

  changed(s: PlaybackState): boolean {
    const text = tripleOf(s);
    if (text === this.last) return false;
    this.last = text;
    return true;
  }
}

// ---- controls ----

type PlayTitle = 'toolbar.playbackUnavailable' | 'toolbar.playbackPause' | 'toolbar.playbackStart';
type ModeTitle = 'toolbar.playbackLoop' | 'toolbar.playbackAuto' | 'toolbar.playbackManual';

export function playButton(s: PlaybackState, count: number): { icon: 'playbackPause' | 'playbackPlay'; titleKey: PlayTitle; disabled: boolean } {
  return {
    icon: s.running ? 'playbackPause' : 'playbackPlay',
    titleKey: s.mode === 'manual' ? 'toolbar.playbackUnavailable' : s.running ? 'toolbar.playbackPause' : 'toolbar.playbackStart',
    disabled: s.mode === 'manual' || count <= 1,
  };
}

export function modeButton(s: PlaybackState): { icon: 'playbackLoop' | 'playbackAuto' | 'playbackManual'; titleKey: ModeTitle } {
  if (s.mode === 'loop') return { icon: 'playbackLoop', titleKey: 'toolbar.playbackLoop' };
  if (s.mode === 'auto') return { icon: 'playbackAuto', titleKey: 'toolbar.playbackAuto' };
  return { icon: 'playbackManual', titleKey: 'toolbar.playbackManual' };
}
