import { describe, expect, it } from 'vitest';
import { WorkspaceRegistry, waitForWorkspace, type MultiHandle } from './workspaces';

// A clock whose timers never fire, as a test's paused clock: only a registration ends a wait.
const paused = { setTimeout: () => 0 };
const multi = { addPaths: () => undefined, replacePaths: () => undefined } as unknown as MultiHandle;

describe('waiting for a workspace', () => {
  it('ends when the workspace registers, whatever its timers do', async () => {
    const handles = new WorkspaceRegistry();
    const waited = waitForWorkspace(handles, 'multi', { tick: async () => undefined, clock: paused });
    await Promise.resolve();
    handles.register('multi', multi);
    await expect(waited).resolves.toBe(multi);
  });

  it('answers null after its attempts when nothing registers, and leaves no waker behind', async () => {
    const handles = new WorkspaceRegistry();
    const now = { setTimeout: (fn: () => void) => queueMicrotask(fn) };
    await expect(waitForWorkspace(handles, 'compare', { tick: async () => undefined, clock: now })).resolves.toBeNull();
    // Each attempt's step won; none of them may stay subscribed to later registrations.
    expect((handles as unknown as { wakers: Set<unknown> }).wakers.size).toBe(0);
  });
});
