// The similarity measure of the current pair: one "prepare_compare_pair" awaited at a time,
// superseded jobs cancelled, only the newest waiting request sent, late answers dropped.

export interface CompareResult {
  similarity: number;
  rms: number;
  width_a: number;
  height_a: number;
  width_b: number;
  height_b: number;
  norm_width: number;
  norm_height: number;
}

export interface CurrentPair {
  pathA: string;
  pathB: string;
  keyA: string;
  keyB: string;
}

export interface SchedulerDeps {
  prepare(pathA: string, pathB: string, jobId: number): Promise<unknown>;
  cancel(jobId: number): Promise<unknown>;
  // The engine keeps the highest id it has seen for the life of the program and refuses lower
  // ones, so a reloaded page must not count from 0 again: ids start at its load time.
  firstJobId: number;
  currentPairKey(): string;
  show(result: CompareResult | null): void;
  redraw(): void;
}

interface Request {
  pathA: string;
  pathB: string;
  pairKey: string;
}

const NUL = '\u0000';

export function pairKeyOf(pair: CurrentPair | null): string {
  return pair ? `${pair.keyA}${NUL}${pair.keyB}` : '';
}

// Load time in milliseconds times 1000 stays below 2^53 for centuries and above every id an
// earlier page of the same program run can have reached at 1000 jobs a millisecond.
export function firstJobIdAt(loadTimeMs: number): number {
  return Math.floor(loadTimeMs) * 1000;
}

export class SimilarityScheduler {
  private counter: number;
  private inFlight = 0;
  private inFlightPair = '';
  private busy = false;
  private pending: Request | null = null;
  private lastSeen: string | null = null;

  constructor(private readonly deps: SchedulerDeps) {
    this.counter = deps.firstJobId;
  }

  // Called whenever the pair or the view may have changed; only a change starts a measurement.
  watch(pair: CurrentPair | null, mode: string): void {
    const text = `${pair?.keyA ?? ''}${NUL}${pair?.keyB ?? ''}${NUL}${mode}`;
    if (text === this.lastSeen) return;
    this.lastSeen = text;
    if (!pair) {
      this.pending = null;
      if (this.inFlight) this.cancelQuietly(this.inFlight);
      this.deps.show(null);
      this.deps.redraw();
      return;
    }
    const pairKey = pairKeyOf(pair);
    this.pending = { pathA: pair.pathA, pathB: pair.pathB, pairKey };
    if (this.inFlight && this.inFlightPair !== pairKey) this.cancelQuietly(this.inFlight);
    this.deps.show(null);
    this.deps.redraw();
    this.run();
  }

  // Workspace reset: everything in flight is forgotten and the next pair is measured afresh.
  reset(): void {
    this.counter += 1;
    if (this.inFlight) this.cancelQuietly(this.inFlight);
    this.inFlight = 0;
    this.inFlightPair = '';
    this.busy = false;
    this.pending = null;
    this.lastSeen = null;
    this.deps.show(null);
  }

  private cancelQuietly(jobId: number): void {
    void this.deps.cancel(jobId).catch(() => undefined);
  }

  private run(): void {
    if (this.busy || !this.pending) return;
    const request = this.pending;
    this.pending = null;
    if (request.pairKey !== this.deps.currentPairKey()) return;
    this.busy = true;
    this.counter += 1;
    const jobId = this.counter;
    this.inFlight = jobId;
    this.inFlightPair = request.pairKey;
    const stillCurrent = () => this.inFlight === jobId && request.pairKey === this.deps.currentPairKey();
    this.deps
      .prepare(request.pathA, request.pathB, jobId)
      .then((answer) => {
        const job = answer as { job_id?: unknown; metrics?: CompareResult } | null;
        if (job && Number(job.job_id) === this.inFlight && stillCurrent() && job.metrics) this.deps.show(job.metrics);
      })
      .catch(() => {
        if (stillCurrent()) this.deps.redraw();
      })
      .finally(() => {
        if (this.inFlight !== jobId) return;
        this.busy = false;
        this.inFlight = 0;
        this.inFlightPair = '';
        this.run();
      });
  }
}

export function similarityText(result: CompareResult | null, label: string, empty: string): string {
  if (!result) return `${label} ${empty}`;
  return `${label} ${(result.similarity * 100).toFixed(1)}% / RMS ${result.rms.toFixed(3)}`;
}
