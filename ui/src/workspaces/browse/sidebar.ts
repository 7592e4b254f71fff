import { get, writable } from 'svelte/store';
import { clampSidebarWidth } from '../../rules/browse';
import { StorageKey, parseSidebarCollapsed, parseSidebarWidth, readItem, writeItem } from '../../services/storage';

// Width and collapsed flag of the Browse sidebar, kept across restarts in local storage.
export class SidebarState {
  readonly width = writable(320);
  readonly collapsed = writable(false);
  readonly resizing = writable(false);
  private remembered = 320;

  constructor(private readonly onLayout: () => void = () => undefined) {
    const stored = readItem(StorageKey.sidebarWidth);
    const width = parseSidebarWidth(stored);
    this.width.set(width);
    this.remembered = width;
    this.collapsed.set(parseSidebarCollapsed(readItem(StorageKey.sidebarCollapsed)));
  }

  private persist(): void {
    writeItem(StorageKey.sidebarWidth, String(this.remembered || get(this.width)));
    writeItem(StorageKey.sidebarCollapsed, get(this.collapsed) ? '1' : '0');
  }

  setCollapsed(collapsed: boolean): void {
    if (collapsed === get(this.collapsed)) return;
    if (collapsed) {
      this.remembered = get(this.width);
      this.resizing.set(false);
    } else {
      this.width.set(clampSidebarWidth(this.remembered || 320));
    }
    this.collapsed.set(collapsed);
    this.persist();
    this.onLayout();
  }

  startResize(): boolean {
    if (get(this.collapsed)) return false;
    this.resizing.set(true);
    return true;
  }

  resizeTo(x: number): void {
    if (!get(this.resizing)) return;
    const width = clampSidebarWidth(x);
    this.width.set(width);
    this.remembered = width;
    this.persist();
    this.onLayout();
  }

  endResize(): void {
    this.resizing.set(false);
  }
}
