// One intersection observer for all rows of a list: each row is told once, the first time it
// comes within 160 px above or below the visible part of the list, and is then forgotten.
export class NearView {
  private observer: IntersectionObserver | null = null;
  private readonly waiting = new Map<Element, () => void>();

  // Returns the way to stop watching (a row that leaves the list).
  watch(row: Element, onNear: () => void): () => void {
    if (typeof IntersectionObserver === 'undefined') {
      onNear();
      return () => undefined;
    }
    this.observer ??= new IntersectionObserver((entries) => this.seen(entries), {
      root: row.parentElement,
      rootMargin: '160px 0px',
    });
    this.waiting.set(row, onNear);
    this.observer.observe(row);
    return () => this.forget(row);
  }

  private seen(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const onNear = this.waiting.get(entry.target);
      this.forget(entry.target);
      onNear?.();
    }
  }

  private forget(row: Element): void {
    if (this.waiting.delete(row)) this.observer?.unobserve(row);
  }

  disconnect(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.waiting.clear();
  }
}
