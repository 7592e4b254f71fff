import { ShellOp, type Json, type MonitorInfo, type Platform } from '../../platform';
import { clipToCanvas, workAreaLimit } from '../../rules/pin_size';
import {
  newPinId,
  normalisePinOptions,
  PIN_CONTROLS_DELAY_MS,
  pinWindowPosition,
  pinWindowSize,
  type NormalisedPinOptions,
  type PinSession,
} from '../../rules/pinModel';
import { orientedSize, type Rect, type Size } from '../../rules/view_model';
import type { Commands } from '../../services/commands';
import { StorageKey } from '../../services/storage';
import type { PinOptions, SnapshotPinRequest } from './types';

export interface PinCopy {
  dataUrl: string;
  width: number;
  height: number;
}

export interface OpenerDeps {
  platform: Pick<Platform, 'invoke' | 'emitTo' | 'windows' | 'monitors'>;
  commands: Pick<Commands, 'savePinSnapshot' | 'getMetadata' | 'focusAppProcess' | 'createPinControlsWindow'>;
  writeItem(key: string, value: string): boolean;
  now(): number;
  random(): number;
  after(ms: number, work: () => void): void;
  copyRegion(canvas: HTMLCanvasElement, region: Rect): PinCopy;
}

// The region at the canvas's backing resolution, as the PNG data URL the core accepts.
export function copyCanvasRegion(canvas: HTMLCanvasElement, region: Rect): PinCopy {
  const sx = canvas.width / Math.max(1, canvas.clientWidth);
  const sy = canvas.height / Math.max(1, canvas.clientHeight);
  const width = Math.max(1, Math.round(region.width * sx));
  const height = Math.max(1, Math.round(region.height * sy));
  const copy = document.createElement('canvas');
  copy.width = width;
  copy.height = height;
  const ctx = copy.getContext('2d');
  if (!ctx) throw new Error('Unable to create pin snapshot');
  ctx.drawImage(canvas, Math.round(region.x * sx), Math.round(region.y * sy), width, height, 0, 0, width, height);
  return { dataUrl: copy.toDataURL('image/png'), width, height };
}

function primaryOf(monitors: MonitorInfo[]): MonitorInfo | null {
  return monitors.find((m) => m.primary) ?? monitors[0] ?? null;
}

// The picture's size as the pin shows it: a turned photo upright.
function sizeOf(metadata: Json): Size {
  const record = metadata && typeof metadata === 'object' && !Array.isArray(metadata) ? metadata : {};
  const width = Number(record.width);
  const height = Number(record.height);
  if (!(width > 0) || !(height > 0)) throw new Error('The image has no readable size');
  return orientedSize({ width, height }, record.orientation);
}

export class PinWindowOpener {
  constructor(private readonly deps: OpenerDeps) {}

  async pinSnapshot(request: SnapshotPinRequest): Promise<Json | null> {
    const canvas = request.sourceCanvas;
    const region = clipToCanvas(request.displayRect, { width: canvas.clientWidth, height: canvas.clientHeight });
    // A canvas without a backing store (hidden when last drawn) shows nothing.
    if (!region || canvas.width === 0 || canvas.height === 0) return null;
    const pinId = newPinId(this.deps.now(), this.deps.random);
    const options = normalisePinOptions(request.options as Record<string, unknown>);
    const copy = this.deps.copyRegion(canvas, region);
    const saved = await this.deps.commands.savePinSnapshot(pinId, copy.dataUrl);
    if (typeof saved !== 'string' || saved === '') throw new Error('The snapshot was not saved');
    return this.open(
      this.session(pinId, saved, request.sourceKind, request.sourceTitle, options, region, copy),
      options,
      { width: region.width, height: region.height },
    );
  }

  async pinImage(path: string, title: string, sourceKind: string, raw: PinOptions = {}): Promise<Json> {
    const size = sizeOf(await this.deps.commands.getMetadata(path));
    const pinId = newPinId(this.deps.now(), this.deps.random);
    const options = normalisePinOptions(raw as Record<string, unknown>);
    return this.open(this.session(pinId, path, sourceKind, title, options, size, size), options, size);
  }

  private session(
    pinId: string,
    snapshotPath: string,
    sourceKind: string,
    sourceTitle: string,
    options: NormalisedPinOptions,
    captured: Size,
    pixels: Size,
  ): PinSession {
    return {
      pinId,
      snapshotPath,
      sourceKind,
      sourceTitle,
      initialWidth: 0,
      initialHeight: 0,
      capturedCssWidth: captured.width,
      capturedCssHeight: captured.height,
      snapshotPixelWidth: pixels.width,
      snapshotPixelHeight: pixels.height,
      initialOpacity: options.opacity,
      alwaysOnTop: options.alwaysOnTop,
      focus: options.focus,
      createdAt: this.deps.now(),
    };
  }

  private async open(session: PinSession, options: NormalisedPinOptions, picture: Size): Promise<Json> {
    const { platform, commands } = this.deps;
    const label = `pin-${session.pinId}`;
    const quiet = (work: Promise<unknown>) => work.then(() => true, () => false);
    if ((await platform.windows().catch(() => [])).some((w) => w.label === label)) {
      if (!(await quiet(platform.invoke(ShellOp.windowDestroy, { label })))) {
        await quiet(platform.invoke(ShellOp.windowClose, { label }));
      }
    }
    const primary = primaryOf(await platform.monitors().catch(() => []));
    const scale = primary && primary.scaleFactor > 0 ? primary.scaleFactor : 1;
    const cap = workAreaLimit(primary ? primary.workArea : null, scale);
    const size = pinWindowSize(picture, options, cap);
    session.initialWidth = size.width;
    session.initialHeight = size.height;
    const record = session as unknown as Json;
    this.deps.writeItem(StorageKey.pinSessionPrefix + session.pinId, JSON.stringify(record));
    try {
      await platform.invoke(ShellOp.windowCreate, {
        label,
        url: `/?view=pin&id=${encodeURIComponent(session.pinId)}`,
        title: 'Vistelo Pin',
        width: size.width,
        height: size.height,
        minWidth: 96,
        minHeight: 96,
        maxWidth: cap.width,
        maxHeight: cap.height,
        decorations: false,
        transparent: false,
        resizable: true,
        focus: options.focus,
        skipTaskbar: true,
        alwaysOnTop: options.alwaysOnTop,
        visible: false,
      });
    } catch (error) {
      console.error('Failed to open pinned image window', error);
      throw error;
    }
    await quiet(platform.invoke(ShellOp.windowSetAlwaysOnTop, { label, alwaysOnTop: options.alwaysOnTop }));
    await quiet(platform.invoke(ShellOp.windowSetVisibleOnAllWorkspaces, { label, visible: true }));
    if (primary) {
      const area = primary.workArea;
      const at = pinWindowPosition(
        options.position,
        { x: area.x / scale, y: area.y / scale, width: area.width / scale, height: area.height / scale },
        size,
      );
      await quiet(platform.invoke(ShellOp.windowSetPosition, { label, x: at.x, y: at.y }));
    }
    await quiet(platform.invoke(ShellOp.windowShow, { label }));
    if (options.focus) {
      await quiet(platform.invoke(ShellOp.windowSetFocus, { label }));
      await quiet(commands.focusAppProcess());
    }
    await quiet(platform.emitTo(label, 'pin:session', record));
    this.deps.after(PIN_CONTROLS_DELAY_MS, () => {
      commands
        .createPinControlsWindow({ pinId: session.pinId, controlsMode: 'full', alwaysOnTop: options.alwaysOnTop })
        .catch((error) => console.error('Failed to create pin controls window', error));
    });
    return record;
  }
}
