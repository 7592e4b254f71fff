import { writable } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Json } from '../platform';
import type { Tab } from '../rules/settings';
import type { MainShellController } from '../shell/controller';
import { ManualClock } from '../services/testing_clock';
import { setPinOpener } from '../windows/pin/opener';
import { installAutomationExecutor } from './index';

afterEach(() => setPinOpener(null));

describe('the main window executor', () => {
  it('pins the first Free Compare tile through the pin pages routine', async () => {
    const pinImage = vi.fn(async (): Promise<Json> => ({ pinId: 'pin-7', snapshotPath: '/p/first.png' }));
    setPinOpener({ pinSnapshot: async () => null, pinImage });
    const activeTab = writable<Tab>('single');
    const controller = {
      workspaces: { browse: null, compare: null, multi: { addPaths() {}, replacePaths() {}, firstImagePath: () => '/p/first.png' } },
      activeTab,
      booted: writable(true),
      switchTab: (tab: Tab) => activeTab.set(tab),
      automationExecutor: null,
    } as unknown as MainShellController;
    const completeAutomationRequest = vi.fn(async () => null);
    installAutomationExecutor(controller, {
      commands: { completeAutomationRequest, listImagesInFolders: async () => [], focusAppProcess: async () => null },
      platform: { invoke: async () => null, currentLabel: () => 'main', kind: 'linux' },
      clock: new ManualClock(),
      tick: async () => undefined,
    });
    await controller.automationExecutor?.({ command: 'pin', source: 'free-compare', focus: false, ack_path: '/r/p.ack.json' });
    expect(pinImage).toHaveBeenCalledWith('/p/first.png', 'first.png', 'free-compare', expect.objectContaining({ focus: false }));
    expect(completeAutomationRequest).toHaveBeenCalledWith(
      '/r/p.ack.json',
      expect.objectContaining({
        ok: true,
        message: 'Pinned current Vistelo Free Compare image.',
        metrics: { source: 'free-compare', image: '/p/first.png', pin_id: 'pin-7' },
      }),
    );
  });
});
