import { get, writable, type Readable, type Writable } from 'svelte/store';
import {
  applyPlayback,
  chooseInterval,
  chooseMode,
  isPlaybackMode,
  normalisePlayback,
  onExpiry,
  pause,
  PlaybackTimer,
  stop,
  toggle,
  type PlaybackMode,
  type PlaybackState,
  type Timers,
} from '../../rules/playback';
import { parsePlaybackInterval, parsePlaybackMode, readItem, StorageKey, writeItem } from '../../services/storage';

// Browse's three playback stores and their operations; mode and interval are remembered.
export class BrowsePlayback {
  readonly mode: Writable<PlaybackMode>;
  readonly running: Writable<boolean>;
  readonly interval: Writable<number>;

  constructor() {
    const mode = parsePlaybackMode(readItem(StorageKey.playbackMode));
    this.mode = writable(mode);
    this.running = writable(mode !== 'manual');
    this.interval = writable(parsePlaybackInterval(readItem(StorageKey.playbackIntervalSeconds)));
  }

  state(): PlaybackState {
    return { mode: get(this.mode), running: get(this.running), interval: get(this.interval) };
  }

  private set(next: PlaybackState, store: { mode?: boolean; interval?: boolean }): void {
    this.interval.set(next.interval);
    this.mode.set(next.mode);
    this.running.set(next.running);
    if (store.mode) writeItem(StorageKey.playbackMode, next.mode);
    if (store.interval) writeItem(StorageKey.playbackIntervalSeconds, String(next.interval));
  }

  chooseMode(mode: PlaybackMode): void {
    this.set(chooseMode(this.state(), mode), { mode: true });
  }
  chooseInterval(seconds: number): void {
    this.set(chooseInterval(this.state(), seconds), { interval: true });
  }
  apply(mode: PlaybackMode, running: boolean, interval: unknown): void {
    this.set(applyPlayback(this.state(), mode, running, interval), { mode: true, interval: true });
  }
  pause(): void {
    this.set(pause(this.state()), {});
  }
  stop(): void {
    this.set(stop(this.state()), { mode: true });
  }
  toggle(count: number): void {
    this.set(toggle(this.state(), count), {});
  }

  // A "fullscreen:playback" report: taken only with one of the three mode names.
  applyReport(payload: unknown): void {
    const p = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
    if (!isPlaybackMode(p.mode)) return;
    const s = normalisePlayback(p.mode, p.running, p.interval);
    this.apply(s.mode, s.running, s.interval);
  }
}

let page: BrowsePlayback | null = null;

// The page's stores, read from storage when Browse first asks (after the platform is up).
export function browsePlayback(): BrowsePlayback {
  page ??= new BrowsePlayback();
  return page;
}

// Browse's timer and stops: it steps while the tab is active, and a list of at most one image
// ends playback (the menu closes with it).
export function runBrowsePlayback(
  playback: BrowsePlayback,
  deps: {
    timers: Timers;
    active: Readable<boolean>;
    count: Readable<number>;
    index: Writable<number>;
    onShortList(): void;
  },
): () => void {
  const timer = new PlaybackTimer(deps.timers, () => {
    const count = get(deps.count);
    const step = onExpiry(playback.state(), get(deps.index), count);
    if (step === 'stop') playback.stop();
    else deps.index.set(step.index);
  });
  const update = () => {
    const count = get(deps.count);
    if (count <= 1) {
      if (get(playback.mode) !== 'manual') playback.stop();
      deps.onShortList();
    }
    timer.update(get(deps.active), playback.state(), get(deps.index), count);
  };
  const offs = [playback.mode, playback.running, playback.interval, deps.active, deps.count, deps.index].map((s) =>
    (s as Readable<unknown>).subscribe(update),
  );
  return () => {
    for (const off of offs) off();
    timer.cancel();
  };
}
