import type { Json, PlatformKind } from '../platform/types';
import { isSeparator } from './paths';
import type { Tab } from './settings';

// The nine-key outcome the core writes into the acknowledgement file.
export interface AutomationResult {
  [key: string]: Json;
  ok: boolean;
  command: string;
  workspace: string | null;
  message: string;
  artifacts: string[];
  metrics: { [key: string]: Json };
  warnings: string[];
  error_code: string | null;
  path: string | null;
}

export type AutomationRequest = { [key: string]: Json };

export type CompareDisplayMode = 'side-by-side' | 'diff' | 'overlay';

export interface PinOptions {
  position: string;
  size: { width: number; height: number } | null;
  opacity: number;
  alwaysOnTop: boolean;
  focus: boolean;
  maxEdge: number;
}

export function textField(request: AutomationRequest, key: string): string | null {
  const value = request[key];
  return typeof value === 'string' ? value : null;
}

export function commandOf(request: AutomationRequest): string {
  return textField(request, 'command') ?? '';
}

export function workspaceFor(request: AutomationRequest): string | null {
  switch (commandOf(request)) {
    case 'show':
      return textField(request, 'image') !== null ? 'free-compare' : 'browse';
    case 'compare':
    case 'dir-compare':
      return 'compare';
    case 'board':
      return 'free-compare';
    case 'pin':
      return 'pin';
    case 'snapshot':
      return textField(request, 'workspace');
    default:
      return null;
  }
}

export function compareDisplayMode(mode: string | null): CompareDisplayMode {
  if (mode === 'difference') return 'diff';
  if (mode === 'overlay') return 'overlay';
  return 'side-by-side';
}

function isAbsolute(path: string, kind: PlatformKind): boolean {
  if (path.length > 0 && isSeparator(path.charAt(0), kind)) return true;
  return kind === 'windows' && /^[A-Za-z]:/.test(path);
}

// A relative select names a file inside the folder ("a.png", "sub/a.png"); an absolute one
// is taken as it is.
export function joinSelect(folder: string, select: string, kind: PlatformKind): string {
  if (isAbsolute(select, kind)) return select;
  let end = folder.length;
  while (end > 1 && isSeparator(folder.charAt(end - 1), kind)) end -= 1;
  const base = folder.slice(0, end);
  if (base.length > 0 && isSeparator(base.charAt(base.length - 1), kind)) return base + select;
  return `${base}/${select}`;
}

const PIN_POSITIONS = ['top-left', 'top-right', 'bottom-left', 'bottom-right', 'center'];

export function pinOptions(request: AutomationRequest, maxEdge: number): PinOptions {
  const position = textField(request, 'position');
  const size = request.size;
  const opacity = request.opacity;
  let parsedSize: PinOptions['size'] = null;
  if (size && typeof size === 'object' && !Array.isArray(size)) {
    const { width, height } = size;
    if (typeof width === 'number' && typeof height === 'number') parsedSize = { width, height };
  }
  return {
    position: position !== null && PIN_POSITIONS.includes(position) ? position : 'top-right',
    size: parsedSize,
    opacity: typeof opacity === 'number' && Number.isFinite(opacity) ? opacity : 1,
    alwaysOnTop: request.always_on_top !== false,
    focus: request.focus !== false,
    maxEdge,
  };
}

export function successResult(
  request: AutomationRequest,
  message: string,
  metrics: { [key: string]: Json },
  warnings: string[] = [],
): AutomationResult {
  return {
    ok: true,
    command: commandOf(request),
    workspace: workspaceFor(request),
    message,
    artifacts: [],
    metrics,
    warnings,
    error_code: null,
    path: null,
  };
}

export function failureResult(
  request: AutomationRequest,
  message: string,
  activeTab: Tab,
  errorCode = 'frontend_error',
  warnings: string[] = [],
): AutomationResult {
  return {
    ok: false,
    command: commandOf(request),
    workspace: workspaceFor(request),
    message,
    artifacts: [],
    metrics: { active_tab: activeTab },
    warnings,
    error_code: errorCode,
    path: null,
  };
}

// The sentence of whatever was thrown.
export function errorMessage(thrown: unknown): string {
  if (thrown instanceof Error) return thrown.message || 'Unknown automation error';
  if (thrown === undefined || thrown === null) return 'Unknown automation error';
  const text = typeof thrown === 'string' ? thrown : String(thrown);
  return text === '' ? 'Unknown automation error' : text;
}
