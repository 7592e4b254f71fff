import { describe, expect, it } from 'vitest';
import { firstJobIdAt, pairKeyOf, SimilarityScheduler, type CompareResult, type CurrentPair } from './compare_scheduler';

const metrics = (similarity: number): CompareResult => ({
  similarity, rms: 0.1, width_a: 2, height_a: 2, width_b: 2, height_b: 2, norm_width: 2, norm_height: 2,
});
const pair = (n: number): CurrentPair => ({ pathA: `/a/${n}.png`, pathB: `/b/${n}.png`, keyA: `ka${n}`, keyB: `kb${n}` });

// Fake commands that hold every prepare until the test answers it.
function harness(loadTimeMs = 1_000) {
  const prepares: Array<{ pathA: string; jobId: number; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const cancels: unknown[] = [];
  const shown: Array<CompareResult | null> = [];
  let current: CurrentPair | null = null;
  let redraws = 0;
  const scheduler = new SimilarityScheduler({
    prepare: (pathA, _pathB, jobId) => new Promise((resolve, reject) => prepares.push({ pathA, jobId, resolve, reject })),
    cancel: (jobId) => {
      cancels.push(jobId);
      return Promise.reject(new Error('no such job'));
    },
    firstJobId: firstJobIdAt(loadTimeMs),
    currentPairKey: () => pairKeyOf(current),
    show: (r) => shown.push(r),
    redraw: () => (redraws += 1),
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const show = async (p: CurrentPair | null, mode = 'side-by-side') => {
    current = p;
    scheduler.watch(p, mode);
    await settle();
  };
  return { scheduler, prepares, cancels, shown, show, settle, redraws: () => redraws };
}

describe('similarity scheduler', () => {
  it('ten pair changes during a held prepare cancel it each time and measure only the last pair', async () => {
    const h = harness();
    await h.show(pair(0));
    expect(h.prepares).toHaveLength(1);
    for (let n = 1; n <= 10; n += 1) await h.show(pair(n));
    expect(h.cancels).toEqual(Array(10).fill(h.prepares[0]!.jobId));
    expect(h.prepares).toHaveLength(1);
    expect(h.shown.at(-1)).toBeNull();

    h.prepares[0]!.reject(new Error('cancelled'));
    await h.settle();
    expect(h.prepares.map((p) => p.pathA)).toEqual(['/a/0.png', '/a/10.png']);
    const last = h.prepares[1]!;
    expect(typeof last.jobId).toBe('number');
    last.resolve({ job_id: last.jobId, metrics: metrics(0.5) });
    await h.settle();
    expect(h.shown.at(-1)).toEqual(metrics(0.5));
  });

  it('drops an answer of another job id, and one whose pair is gone', async () => {
    const h = harness();
    await h.show(pair(1));
    h.prepares[0]!.resolve({ job_id: h.prepares[0]!.jobId + 7, metrics: metrics(0.9) });
    await h.settle();
    expect(h.shown.filter(Boolean)).toEqual([]);

    await h.show(pair(2));
    const job = h.prepares[1]!;
    await h.show(pair(3));
    job.resolve({ job_id: job.jobId, metrics: metrics(0.8) });
    await h.settle();
    expect(h.shown.filter(Boolean)).toEqual([]);
    expect(h.prepares.at(-1)!.pathA).toBe('/a/3.png');
  });

  it('measures the same pair again on a view change and after a reset', async () => {
    const h = harness();
    await h.show(pair(1));
    h.prepares[0]!.resolve({ job_id: h.prepares[0]!.jobId, metrics: metrics(0.7) });
    await h.settle();
    await h.show(pair(1), 'diff');
    expect(h.prepares).toHaveLength(2);
    await h.show(pair(1), 'diff');
    expect(h.prepares).toHaveLength(2);

    // A reset while the second job runs: it is cancelled, and the same pair starts a new job at once.
    h.scheduler.reset();
    expect(h.cancels).toEqual([h.prepares[1]!.jobId]);
    await h.show(pair(1), 'diff');
    expect(h.prepares).toHaveLength(3);
    expect(h.prepares[2]!.jobId).toBeGreaterThan(h.prepares[1]!.jobId + 1);
    h.prepares[1]!.resolve({ job_id: h.prepares[1]!.jobId, metrics: metrics(0.1) });
    await h.settle();
    expect(h.shown.at(-1)).toBeNull();
  });

  it('clearing a side cancels the running job and shows nothing', async () => {
    const h = harness();
    await h.show(pair(1));
    const redraws = h.redraws();
    await h.show(null);
    expect(h.cancels).toEqual([h.prepares[0]!.jobId]);
    expect(h.shown.at(-1)).toBeNull();
    expect(h.redraws()).toBeGreaterThan(redraws);
    h.prepares[0]!.resolve({ job_id: h.prepares[0]!.jobId, metrics: metrics(0.4) });
    await h.settle();
    expect(h.shown.filter(Boolean)).toEqual([]);
  });

  it('a page loaded later numbers its jobs above every id of an earlier page', async () => {
    const earlier = harness(1_765_000_000_000);
    for (let n = 0; n < 50; n += 1) {
      await earlier.show(pair(n));
      const job = earlier.prepares.at(-1)!;
      job.resolve({ job_id: job.jobId, metrics: metrics(0.5) });
      await earlier.settle();
    }
    const later = harness(1_765_000_000_001);
    await later.show(pair(0));
    const highest = Math.max(...earlier.prepares.map((p) => p.jobId));
    expect(later.prepares[0]!.jobId).toBeGreaterThan(highest);
    expect(Number.isSafeInteger(later.prepares[0]!.jobId)).toBe(true);
  });
});
