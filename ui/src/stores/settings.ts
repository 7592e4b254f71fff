import { get, writable, type Writable } from 'svelte/store';
import { languageMode } from '../i18n';
import { defaultSettings, type PageMode, type Settings, type ThemeMode } from '../rules/settings';

// The settings stores of one window; only the main window fills them from the core.
const defaults = defaultSettings();
export { languageMode };
export const themeMode = writable<ThemeMode>(defaults.themeMode);
export const pageMode = writable<PageMode>(defaults.pageMode);
export const thumbnailCacheEnabled = writable(defaults.thumbnailCacheEnabled);
export const pinMaxEdge = writable(defaults.pinMaxEdge);
export const clipboardAutoPinEnabled = writable(defaults.clipboardAutoPinEnabled);
export const clipboardAutoPinPaused = writable(defaults.clipboardAutoPinPaused);
export const clipboardAutoPinShortcut = writable(defaults.clipboardAutoPinShortcut);
export const clipboardAutoPinPosition = writable(defaults.clipboardAutoPinPosition);

export const settingsStores: { [K in keyof Settings]: Writable<Settings[K]> } = {
  languageMode,
  themeMode,
  pageMode,
  thumbnailCacheEnabled,
  pinMaxEdge,
  clipboardAutoPinEnabled,
  clipboardAutoPinPaused,
  clipboardAutoPinShortcut,
  clipboardAutoPinPosition,
};

export function readSettings(): Settings {
  return {
    languageMode: get(languageMode),
    themeMode: get(themeMode),
    pageMode: get(pageMode),
    thumbnailCacheEnabled: get(thumbnailCacheEnabled),
    pinMaxEdge: get(pinMaxEdge),
    clipboardAutoPinEnabled: get(clipboardAutoPinEnabled),
    clipboardAutoPinPaused: get(clipboardAutoPinPaused),
    clipboardAutoPinShortcut: get(clipboardAutoPinShortcut),
    clipboardAutoPinPosition: get(clipboardAutoPinPosition),
  };
}

export function writeSettings(values: Settings): void {
  languageMode.set(values.languageMode);
  themeMode.set(values.themeMode);
  pageMode.set(values.pageMode);
  thumbnailCacheEnabled.set(values.thumbnailCacheEnabled);
  pinMaxEdge.set(values.pinMaxEdge);
  clipboardAutoPinEnabled.set(values.clipboardAutoPinEnabled);
  clipboardAutoPinPaused.set(values.clipboardAutoPinPaused);
  clipboardAutoPinShortcut.set(values.clipboardAutoPinShortcut);
  clipboardAutoPinPosition.set(values.clipboardAutoPinPosition);
}
