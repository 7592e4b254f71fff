import { describe, expect, it } from 'vitest';
import { AskQueue } from './ask_queue';

function harness(limit = 2) {
  const started: Array<{ key: string; finish: (ok: boolean) => void }> = [];
  const known = new Set<string>();
  const queue = new AskQueue<string>({
    limit,
    keyOf: (key) => key,
    known: (key) => known.has(key),
    run: (key) =>
      new Promise<void>((resolve, reject) => started.push({ key, finish: (ok) => (ok ? resolve() : reject(new Error('no'))) })),
  });
  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };
  return { queue, started, known, settle };
}

describe('ask queue', () => {
  it('runs the most wanted first, never more than the limit, and drops what a new view no longer wants', async () => {
    const { queue, started, settle } = harness();
    queue.want(['a', 'b', 'c', 'd']);
    expect(started.map((s) => s.key)).toEqual(['a', 'b']);
    // Scrolled on: c and d were never started and are not wanted any more.
    queue.want(['x', 'y', 'b']);
    expect(started).toHaveLength(2);
    started[0]!.finish(true);
    await settle();
    expect(started.map((s) => s.key)).toEqual(['a', 'b', 'x']);
    // A failure frees its slot too; b, still running, is not asked twice.
    started[2]!.finish(false);
    await settle();
    expect(started.map((s) => s.key)).toEqual(['a', 'b', 'x', 'y']);
    expect(queue.peak).toBe(2);
  });

  it('skips what is known and asks nothing once cleared', async () => {
    const { queue, started, known, settle } = harness(1);
    known.add('a');
    queue.want(['a', 'b', 'c']);
    expect(started.map((s) => s.key)).toEqual(['b']);
    queue.clear();
    started[0]!.finish(true);
    await settle();
    expect(started).toHaveLength(1);
    expect(queue.active).toBe(0);
  });
});
