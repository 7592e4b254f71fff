import type { LanguageMode } from '../i18n/types';
import type { Json } from '../platform/types';
import { normaliseAcceptedTerms, type AcceptedTerms, type LegalLocale } from './legal';

export type ThemeMode = 'system' | 'light' | 'dark';
export type PageMode = 'sync' | 'a-only' | 'b-only';
export type Tab = 'single' | 'compare' | 'multi';

export interface Settings {
  languageMode: LanguageMode;
  themeMode: ThemeMode;
  pageMode: PageMode;
  thumbnailCacheEnabled: boolean;
  pinMaxEdge: number;
  clipboardAutoPinEnabled: boolean;
  clipboardAutoPinPaused: boolean;
  clipboardAutoPinShortcut: string;
  clipboardAutoPinPosition: string;
}

export function defaultShortcut(isMac: boolean): string {
  return isMac ? 'Option+Command+A' : 'Ctrl+Alt+A';
}

export function defaultSettings(): Settings {
  return {
    languageMode: 'system',
    themeMode: 'system',
    pageMode: 'sync',
    thumbnailCacheEnabled: false,
    pinMaxEdge: 480,
    clipboardAutoPinEnabled: false,
    clipboardAutoPinPaused: false,
    clipboardAutoPinShortcut: defaultShortcut(false),
    clipboardAutoPinPosition: 'auto',
  };
}

export function normaliseLanguageMode(value: unknown): LanguageMode {
  return value === 'en' || value === 'zh-Hans' || value === 'zh-Hant' ? value : 'system';
}

export function normaliseThemeMode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function normalisePageMode(value: unknown): PageMode {
  return value === 'a-only' || value === 'b-only' ? value : 'sync';
}

// An empty last_tab leaves the tab alone; an unknown one falls back to Browse.
export function normaliseLastTab(value: unknown, current: Tab): Tab {
  if (value === '' || value === undefined || value === null) return current;
  return value === 'compare' || value === 'multi' ? value : 'single';
}

export function normalisePinMaxEdge(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return 480;
  return Math.min(960, Math.max(320, Math.round(value)));
}

const truthy = (value: unknown): boolean => Boolean(value);
const textOr = (value: unknown, fallback: string): string =>
  typeof value === 'string' && value !== '' ? value : fallback;

export function fillSettings(state: Record<string, unknown>, isMac: boolean): Settings {
  return {
    languageMode: normaliseLanguageMode(state.language_mode),
    themeMode: normaliseThemeMode(state.theme_mode),
    pageMode: normalisePageMode(state.compare_page_mode),
    thumbnailCacheEnabled: truthy(state.thumbnail_cache_enabled),
    pinMaxEdge: normalisePinMaxEdge(state.pin_max_edge),
    clipboardAutoPinEnabled: truthy(state.clipboard_auto_pin_enabled),
    clipboardAutoPinPaused: truthy(state.clipboard_auto_pin_paused),
    clipboardAutoPinShortcut: textOr(state.clipboard_auto_pin_shortcut, defaultShortcut(isMac)),
    clipboardAutoPinPosition: textOr(state.clipboard_auto_pin_position, 'auto'),
  };
}

export type SaveOverrides = Partial<
  Pick<
    Settings,
    | 'languageMode'
    | 'themeMode'
    | 'thumbnailCacheEnabled'
    | 'pinMaxEdge'
    | 'clipboardAutoPinEnabled'
    | 'clipboardAutoPinPaused'
    | 'clipboardAutoPinShortcut'
    | 'clipboardAutoPinPosition'
  >
> & { terms?: unknown };

// The accepted-terms record of a save: a passed record with a revision, else the in-memory one.
export function termsForSave(
  passed: unknown,
  inMemory: AcceptedTerms | null,
  legalLocale: LegalLocale,
): AcceptedTerms | null {
  return normaliseAcceptedTerms(passed, legalLocale) ?? inMemory;
}

// The whole AppState, in the order of its 28 keys; the folder keys are always empty because
// recent folders live in the history files.
export function buildSaveRecord(
  settings: Settings,
  tab: Tab,
  terms: AcceptedTerms | null,
  overrides: SaveOverrides = {},
): Record<string, Json> {
  const passed = overrides as Partial<Settings>;
  const pick = <K extends keyof Settings>(key: K): Settings[K] => passed[key] ?? settings[key];
  return {
    single_folder: '',
    single_last_image: '',
    compare_folder_a: '',
    compare_a_last_image: '',
    compare_folder_b: '',
    compare_b_last_image: '',
    compare_page_mode: settings.pageMode,
    last_tab: tab,
    language_mode: pick('languageMode'),
    theme_mode: pick('themeMode'),
    thumbnail_cache_enabled: pick('thumbnailCacheEnabled'),
    pin_max_edge: pick('pinMaxEdge'),
    clipboard_auto_pin_enabled: pick('clipboardAutoPinEnabled'),
    clipboard_auto_pin_paused: pick('clipboardAutoPinPaused'),
    clipboard_auto_pin_shortcut: pick('clipboardAutoPinShortcut'),
    clipboard_auto_pin_position: pick('clipboardAutoPinPosition'),
    app_id: terms?.app_id ?? '',
    product_domain: terms?.product_domain ?? '',
    platform: terms?.platform ?? '',
    channel: terms?.channel ?? '',
    accepted_legal_revision: terms?.accepted_legal_revision ?? '',
    accepted_at: terms?.accepted_at ?? '',
    version_code: terms?.version_code ?? 0,
    legal_content_hash: terms?.legal_content_hash ?? '',
    user_agreement_url: terms?.user_agreement_url ?? '',
    privacy_policy_url: terms?.privacy_policy_url ?? '',
    accepted_app_version_code: terms?.accepted_app_version_code ?? 0,
    accepted_locale: terms?.accepted_locale ?? '',
  };
}
