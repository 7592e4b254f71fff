import type { Rect } from '../../rules/view_model';

// What the page asks of a pin; shared by the opener and the window routine it drives.
export interface PinOptions {
  position?: string;
  size?: { width: number; height: number } | null;
  opacity?: number;
  alwaysOnTop?: boolean;
  focus?: boolean;
  maxEdge?: number;
}

export interface SnapshotPinRequest {
  sourceCanvas: HTMLCanvasElement;
  displayRect: Rect;
  sourceKind: 'single' | 'compare-a' | 'compare-b' | 'free-compare' | 'fullscreen';
  sourceTitle: string;
  options: PinOptions;
}
