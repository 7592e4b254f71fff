// Single-flight drain of a core queue: a burst of triggers gives one running pass plus at most
// one more.
export class QueueDrain<T> {
  private running = false;
  private rerun = false;

  constructor(
    private readonly enabled: () => boolean,
    private readonly take: () => Promise<T[]>,
    private readonly process: (items: T[]) => Promise<void>,
  ) {}

  isRunning(): boolean {
    return this.running;
  }

  async drain(): Promise<void> {
    if (!this.enabled()) return;
    if (this.running) {
      this.rerun = true;
      return;
    }
    this.running = true;
    try {
      do {
        this.rerun = false;
        let items: T[];
        try {
          const taken = await this.take();
          items = Array.isArray(taken) ? taken : [];
        } catch {
          items = [];
        }
        await this.process(items);
      } while (this.rerun);
    } finally {
      this.running = false;
    }
  }
}
