import { platform, type Json } from '../platform';
import type { ChannelRecord } from '../rules/update';
import { takeStartAnswer } from './start_answers';

// One wrapper per core command: camelCase argument keys, defaults applied here, a failure
// rejects with the core's error sentence.
function call<T = Json>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const carried = takeStartAnswer(cmd, args);
  if (carried) return Promise.resolve(carried.value as T);
  return platform().invoke(cmd, args) as Promise<T>;
}

export type SortMode = string;
export type HistoryCategory = string;

export interface ClassifiedPaths {
  images: string[];
  folders: string[];
  [key: string]: unknown;
}

export interface ClipboardAutoPinStatus {
  enabled: boolean;
  paused: boolean;
  shortcut: string;
  position: string;
  error?: string | null;
  [key: string]: unknown;
}

export const commands = {
  scanFolder: (folder: string, sortMode: SortMode) => call('scan_folder', { folder, sortMode }),
  scanCompareFolder: (folder: string, sortMode: SortMode, recursive: boolean, limit = 5000) =>
    call('scan_compare_folder', { folder, sortMode, recursive, limit }),
  scanTreeChildren: (folder: string) => call('scan_tree_children', { folder }),
  getParentFolder: (folder: string) => call<string | null>('get_parent_folder', { folder }),
  classifyExternalPaths: (paths: string[]) => call<ClassifiedPaths>('classify_external_paths', { paths }),
  listImagesInFolders: (folders: string[], limit: number) =>
    call<string[]>('list_images_in_folders', { folders, limit }),
  saveClipboardImageToTemp: () => call<string | null>('save_clipboard_image_to_temp'),
  registerSecurityScopedPath: (path: string) => call('register_security_scoped_path', { path }),
  getThumbnailPath: (path: string, size = 144) => call('get_thumbnail_path', { path, size }),
  getThumbnailDataUrl: (path: string, size = 144) => call('get_thumbnail_data_url', { path, size }),
  saveImageTransform: (
    path: string,
    rotationDeg: number,
    flippedHorizontal: boolean,
    flippedVertical: boolean,
    confirmSymlinkTarget = false,
  ) => call('save_image_transform', { path, rotationDeg, flippedHorizontal, flippedVertical, confirmSymlinkTarget }),
  // Job ids are whole numbers (u64 in the core), chosen by the page per comparison.
  prepareComparePair: (pathA: string, pathB: string, jobId: number) =>
    call('prepare_compare_pair', { pathA, pathB, jobId }),
  cancelCompareJob: (jobId: number) => call('cancel_compare_job', { jobId }),
  getMetadata: (path: string) => call('get_metadata', { path }),
  getFileIdentity: (path: string) => call('get_file_identity', { path }),
  loadAppState: () => call<Record<string, Json>>('load_app_state'),
  saveAppState: (state: Record<string, Json>) => call('save_app_state', { state }),
  getHistory: () => call('get_history'),
  addHistory: (category: HistoryCategory, folder: string) => call('add_history', { category, folder }),
  clearHistory: (category: HistoryCategory) => call('clear_history', { category }),
  getFolderPosition: (category: HistoryCategory, folder: string) => call('get_folder_position', { category, folder }),
  setFolderPosition: (category: HistoryCategory, folder: string, filename: string) =>
    call('set_folder_position', { category, folder, filename }),
  getClipboardAutoPinStatus: () => call<ClipboardAutoPinStatus>('get_clipboard_auto_pin_status'),
  setClipboardAutoPinEnabled: (enabled: boolean) =>
    call<ClipboardAutoPinStatus>('set_clipboard_auto_pin_enabled', { enabled }),
  setClipboardAutoPinPaused: (paused: boolean) =>
    call<ClipboardAutoPinStatus>('set_clipboard_auto_pin_paused', { paused }),
  setClipboardAutoPinShortcut: (shortcut: string) =>
    call<ClipboardAutoPinStatus>('set_clipboard_auto_pin_shortcut', { shortcut }),
  setClipboardAutoPinPosition: (position: string) =>
    call<ClipboardAutoPinStatus>('set_clipboard_auto_pin_position', { position }),
  getPinSession: (pinId: string) => call('get_pin_session', { pinId }),
  createPinControlsWindow: (request: { pinId: string; controlsMode: string; alwaysOnTop: boolean }) =>
    call('create_pin_controls_window', request),
  updatePinControlsLayout: (pinId: string, controlsMode: string) =>
    call('update_pin_controls_layout', { pinId, controlsMode }),
  startPinControlsMonitor: (pinId: string, contentHideDelayMs: number) =>
    call('start_pin_controls_monitor', { pinId, contentHideDelayMs }),
  setPinControlsEnabled: (pinId: string, enabled: boolean, contentHideDelayMs: number) =>
    call('set_pin_controls_enabled', { pinId, enabled, contentHideDelayMs }),
  setPinInteractionState: (pinId: string, interactionMode: string, canPan: boolean, isImagePanning: boolean) =>
    call('set_pin_interaction_state', { pinId, interactionMode, canPan, isImagePanning }),
  stopPinControlsMonitor: (pinId: string) => call('stop_pin_controls_monitor', { pinId }),
  configurePinContentWindow: (pinId: string) => call('configure_pin_content_window', { pinId }),
  preparePinWindowClose: () => call('prepare_pin_window_close'),
  startPinContentDrag: (pinId: string) => call('start_pin_content_drag', { pinId }),
  deletePinSession: (pinId: string) => call('delete_pin_session', { pinId }),
  savePinSnapshot: (pinId: string, dataUrl: string) => call('save_pin_snapshot', { pinId, dataUrl }),
  deletePinSnapshot: (path: string) => call('delete_pin_snapshot', { path }),
  setPinWindowOpacity: (pinId: string, opacity: number) => call('set_pin_window_opacity', { pinId, opacity }),
  takePendingAutomationRequests: () => call<Json[]>('take_pending_automation_requests'),
  takePendingExternalOpenPaths: () => call<string[]>('take_pending_external_open_paths'),
  completeAutomationRequest: (ackPath: string, result: Json) =>
    call('complete_automation_request', { ackPath, result }),
  focusAppProcess: () => call('focus_app_process'),
  getAgentIntegrationStatus: () => call('get_agent_integration_status'),
  getUpdateChannelInfo: () => call<ChannelRecord>('get_update_channel_info'),
  checkForUpdate: (locale?: string | null) => call('check_for_update', { locale: locale ? locale : null }),
  installUpdate: () => call('install_update'),
  openExternalUrl: (url: string) => call('open_external_url', { url }),
  exitIfNoVisibleContentWindows: () => call('exit_if_no_visible_content_windows'),
};

export type Commands = typeof commands;

interface DriverWindow {
  location: { search: string };
  webkit?: { messageHandlers?: { vistelo?: unknown } };
  __visteloCommands?: Commands;
}

// The loopback bridges of the tests open the page with their ipcToken; there, and only there,
// the browser driver reaches every wrapper (the real core's contract test calls each one).
// The desktop program's page talks to its message handler and never carries them.
export function exposeToTestDriver(win: DriverWindow): boolean {
  if (win.webkit?.messageHandlers?.vistelo) return false;
  if (!new URLSearchParams(win.location.search).has('ipcToken')) return false;
  win.__visteloCommands = commands;
  return true;
}

if (typeof window !== 'undefined') exposeToTestDriver(window as unknown as DriverWindow);
