// Asks of one kind (thumbnails, metadata) for what is on screen now: at most `limit` run at
// once, the wanted list is replaced whole whenever the view moves, so asks for rows scrolled
// away are dropped before they start; an ask already running finishes and keeps its slot.
export interface AskQueueOptions<T> {
  limit: number;
  keyOf(item: T): string;
  // True when the item needs no ask (already known).
  known(item: T): boolean;
  run(item: T): Promise<unknown>;
}

export class AskQueue<T> {
  private wanted: readonly T[] = [];
  private cursor = 0;
  private readonly running = new Set<string>();
  // For tests and the benchmark: the most asks seen running at once.
  peak = 0;

  constructor(private readonly options: AskQueueOptions<T>) {}

  // The items to ask for, most wanted first, in place of the earlier list.
  want(items: readonly T[]): void {
    this.wanted = items;
    this.cursor = 0;
    this.pump();
  }

  clear(): void {
    this.want([]);
  }

  get active(): number {
    return this.running.size;
  }

  isRunning(key: string): boolean {
    return this.running.has(key);
  }

  private pump(): void {
    const { limit, keyOf, known, run } = this.options;
    while (this.running.size < limit && this.cursor < this.wanted.length) {
      const item = this.wanted[this.cursor++]!;
      const key = keyOf(item);
      if (this.running.has(key) || known(item)) continue;
      this.running.add(key);
      this.peak = Math.max(this.peak, this.running.size);
      let done: Promise<unknown>;
      try {
        done = run(item);
      } catch (error) {
        done = Promise.reject(error);
      }
      void done
        .catch(() => undefined)
        .finally(() => {
          this.running.delete(key);
          this.pump();
        });
    }
  }
}
