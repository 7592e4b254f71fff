import { writable, type Readable } from 'svelte/store';
import type { Rect, TooltipPlacement } from './tooltip_placement';

export interface TooltipState {
  visible: boolean;
  text: string;
  anchor: Rect | null;
  placement: TooltipPlacement;
  seq: number;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const SHOW_DELAY = 250;
const QUICK_SHOW_DELAY = 40;
const QUICK_WINDOW = 360;
const HIDE_DELAY = 100;

const hidden: TooltipState = { visible: false, text: '', anchor: null, placement: 'auto', seq: 0 };

// Timing of the one tooltip of a window: quick follow-up shows while moving between controls.
export class TooltipController {
  private readonly store = writable<TooltipState>(hidden);
  private state: TooltipState = hidden;
  private showTimer: unknown = null;
  private hideTimer: unknown = null;
  private lastHiddenAt = Number.NEGATIVE_INFINITY;
  private seq = 0;
  // The controls the shown and the pending tooltip belong to: neither outlives its control.
  private shownOwner: Element | null = null;
  private pendingOwner: Element | null = null;

  constructor(private readonly clock: Clock = realClock) {}

  get state$(): Readable<TooltipState> {
    return this.store;
  }

  current(): TooltipState {
    return this.state;
  }

  private set(next: TooltipState): void {
    this.state = next;
    this.store.set(next);
  }

  private cancel(): void {
    if (this.showTimer !== null) this.clock.clearTimeout(this.showTimer);
    if (this.hideTimer !== null) this.clock.clearTimeout(this.hideTimer);
    this.showTimer = null;
    this.hideTimer = null;
    this.pendingOwner = null;
  }

  show(text: string, anchor: Rect, placement: TooltipPlacement = 'auto', owner: Element | null = null): void {
    this.cancel();
    const trimmed = text.trim();
    if (trimmed === '') return;
    const quick = this.state.visible || this.clock.now() - this.lastHiddenAt < QUICK_WINDOW;
    this.pendingOwner = owner;
    this.showTimer = this.clock.setTimeout(
      () => {
        this.showTimer = null;
        this.pendingOwner = null;
        this.shownOwner = owner;
        this.seq += 1;
        this.set({ visible: true, text: trimmed, anchor, placement, seq: this.seq });
      },
      quick ? QUICK_SHOW_DELAY : SHOW_DELAY,
    );
  }

  hide(): void {
    this.cancel();
    this.hideTimer = this.clock.setTimeout(() => {
      this.hideTimer = null;
      this.hideNowInner();
    }, HIDE_DELAY);
  }

  hideNow(): void {
    this.cancel();
    this.hideNowInner();
  }

  // The control leaves the page: its tooltip, shown or pending, goes with it at once.
  release(owner: Element): void {
    if (this.shownOwner === owner || this.pendingOwner === owner) this.hideNow();
  }

  private hideNowInner(): void {
    this.shownOwner = null;
    this.lastHiddenAt = this.clock.now();
    if (this.state.visible) this.set({ ...this.state, visible: false });
  }
}

export const tooltip = new TooltipController();

export interface TooltipOptions {
  text: string;
  placement?: TooltipPlacement;
}

const PRESS_WINDOW = 500;

function rectOf(node: Element): Rect {
  const r = node.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

// Svelte action: `use:tip={text}` or `use:tip={{ text, placement }}`.
export function tip(node: HTMLElement, param: string | TooltipOptions | null | undefined) {
  let options: TooltipOptions = normalise(param);
  let hovered = false;
  let pressedAt = Number.NEGATIVE_INFINITY;
  const controller = tooltip;

  function normalise(value: string | TooltipOptions | null | undefined): TooltipOptions {
    if (!value) return { text: '' };
    return typeof value === 'string' ? { text: value } : value;
  }
  const request = () => controller.show(options.text, rectOf(node), options.placement ?? 'auto', node);
  const onEnter = () => {
    hovered = true;
    request();
  };
  const onLeave = () => {
    hovered = false;
    controller.hide();
  };
  const onFocusIn = () => {
    if (performance.now() - pressedAt >= PRESS_WINDOW) request();
  };
  const onFocusOut = () => controller.hide();
  const onDown = () => {
    pressedAt = performance.now();
    controller.hideNow();
  };
  node.addEventListener('pointerenter', onEnter);
  node.addEventListener('pointerleave', onLeave);
  node.addEventListener('focusin', onFocusIn);
  node.addEventListener('focusout', onFocusOut);
  node.addEventListener('pointerdown', onDown);
  return {
    update(next: string | TooltipOptions | null | undefined) {
      const before = options.text;
      options = normalise(next);
      if (hovered && options.text !== before) {
        if (options.text.trim() === '') controller.hide();
        else request();
      }
    },
    destroy() {
      node.removeEventListener('pointerenter', onEnter);
      node.removeEventListener('pointerleave', onLeave);
      node.removeEventListener('focusin', onFocusIn);
      node.removeEventListener('focusout', onFocusOut);
      node.removeEventListener('pointerdown', onDown);
      controller.release(node);
    },
  };
}
