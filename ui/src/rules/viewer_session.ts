import type { Json } from '../platform/types';
import { MANUAL, normalisePlayback, type PlaybackState } from './playback';
import { normaliseMaxEdge } from './pin_size';
import { IDENTITY_TRANSFORM, type ViewTransform } from './view_model';

export interface ViewerRecord {
  path: string;
  filename: string;
  content_signature?: string | null;
  file_size?: number;
  modified_unix_nanos?: string | null;
}

export interface ViewerSession {
  images: ViewerRecord[];
  currentIndex: number;
  playback: PlaybackState;
  transform: ViewTransform;
  pinMaxEdge: number;
  simple: boolean;
}

// The session a viewer is handed: the list, where it opens, the playback and transform it starts
// with. A simple session (from the compare workspaces) reports nothing back to its opener.
export function sessionMessage(
  images: readonly unknown[],
  currentIndex: number,
  pinMaxEdge: number,
  { playback = MANUAL, transform = IDENTITY_TRANSFORM, simple = false }: { playback?: PlaybackState; transform?: ViewTransform; simple?: boolean } = {},
): Json {
  return {
    images: images as Json[],
    currentIndex,
    mode: playback.mode,
    running: playback.running,
    interval: playback.interval,
    rotationDeg: transform.rotationDeg,
    flippedHorizontal: transform.flippedHorizontal,
    flippedVertical: transform.flippedVertical,
    ...(simple ? { simple: true } : {}),
    pinMaxEdge,
  };
}

const fileNameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;

// A received or stored session, made safe to show: records without a path are left out, the
// index lands in the list, and bad values take their defaults.
export function normaliseSession(value: unknown): ViewerSession {
  const s = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const images: ViewerRecord[] = Array.isArray(s.images)
    ? s.images.flatMap((item: unknown) => {
        if (!item || typeof item !== 'object') return [];
        const r = item as Record<string, unknown>;
        if (typeof r.path !== 'string' || r.path === '') return [];
        return [{ ...(r as object), path: r.path, filename: typeof r.filename === 'string' ? r.filename : fileNameOf(r.path) } as ViewerRecord];
      })
    : [];
  const raw = typeof s.currentIndex === 'number' && Number.isFinite(s.currentIndex) ? Math.trunc(s.currentIndex) : 0;
  return {
    images,
    currentIndex: images.length === 0 ? 0 : Math.min(images.length - 1, Math.max(0, raw)),
    playback: normalisePlayback(s.mode, s.running, s.interval),
    transform: {
      rotationDeg: typeof s.rotationDeg === 'number' && Number.isFinite(s.rotationDeg) ? s.rotationDeg : 0,
      flippedHorizontal: s.flippedHorizontal === true,
      flippedVertical: s.flippedVertical === true,
    },
    pinMaxEdge: normaliseMaxEdge(s.pinMaxEdge),
    simple: s.simple === true,
  };
}
