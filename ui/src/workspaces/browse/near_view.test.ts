import { afterEach, describe, expect, it, vi } from 'vitest';
import { NearView } from './near_view';

// Stands in for the browser's observer: records what is watched and lets a test report
// intersections.
class FakeObserver {
  static made: FakeObserver[] = [];
  readonly watched = new Set<Element>();
  constructor(
    readonly callback: (entries: IntersectionObserverEntry[]) => void,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.made.push(this);
  }
  observe(target: Element) {
    this.watched.add(target);
  }
  unobserve(target: Element) {
    this.watched.delete(target);
  }
  disconnect() {
    this.watched.clear();
  }
  report(target: Element, isIntersecting: boolean) {
    this.callback([{ target, isIntersecting } as IntersectionObserverEntry]);
  }
}

const list = { tag: 'list' } as unknown as Element;
const row = () => ({ parentElement: list }) as unknown as Element;

describe('NearView', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeObserver.made = [];
  });

  it('watches every row with one observer on the list and tells each row once, when it comes near', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const view = new NearView();
    const rows = [row(), row(), row()];
    const told = rows.map(() => vi.fn());
    rows.forEach((r, i) => view.watch(r, told[i]!));
    const [observer] = FakeObserver.made;
    expect(FakeObserver.made).toHaveLength(1);
    expect(observer!.options).toEqual({ root: list, rootMargin: '160px 0px' });

    observer!.report(rows[1]!, false);
    expect(told[1]).not.toHaveBeenCalled();
    observer!.report(rows[1]!, true);
    observer!.report(rows[1]!, true);
    expect(told.map((fn) => fn.mock.calls.length)).toEqual([0, 1, 0]);
    expect(observer!.watched.has(rows[1]!)).toBe(false);
  });

  it('forgets a row that leaves the list before it came near', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const view = new NearView();
    const gone = row();
    const told = vi.fn();
    view.watch(gone, told)();
    FakeObserver.made[0]!.report(gone, true);
    expect(told).not.toHaveBeenCalled();
    expect(FakeObserver.made[0]!.watched.size).toBe(0);
  });

  it('tells a row at once where no observer exists', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const told = vi.fn();
    new NearView().watch(row(), told);
    expect(told).toHaveBeenCalledOnce();
  });
});
