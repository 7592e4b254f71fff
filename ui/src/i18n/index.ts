import { derived, writable, type Readable } from 'svelte/store';
import { en } from './en';
import { zhHans } from './zh_hans';
import { zhHant } from './zh_hant';
import type { LanguageMode, Locale, TextKey, TextTable, TextValues } from './types';

export type { LanguageMode, Locale, TextKey, TextValues } from './types';

const tables: Record<Locale, TextTable> = { en, 'zh-Hans': zhHans, 'zh-Hant': zhHant };

export function tableOf(locale: Locale): TextTable {
  return tables[locale];
}

// Picks a Chinese script from the preferred list; an English entry never decides by itself.
export function systemLanguage(preferred: readonly string[]): Locale {
  for (const entry of preferred) {
    const tag = entry.toLowerCase();
    if (tag.startsWith('zh-hant') || tag.includes('-tw') || tag.includes('-hk') || tag.includes('-mo')) {
      return 'zh-Hant';
    }
    if (tag.startsWith('zh') || tag.includes('-cn') || tag.includes('-sg')) return 'zh-Hans';
  }
  return 'en';
}

export function browserPreferredLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  if (navigator.languages && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

export function resolveLocale(mode: LanguageMode, preferred: readonly string[]): Locale {
  return mode === 'system' ? systemLanguage(preferred) : mode;
}

export function normaliseLanguageMode(value: unknown): LanguageMode {
  return value === 'en' || value === 'zh-Hans' || value === 'zh-Hant' ? value : 'system';
}

// Plain substitution: no plurals, no markup, a missing value leaves its placeholder.
export function translate(locale: Locale, key: string, values?: TextValues): string {
  const table = tables[locale] ?? en;
  let text = (table as Record<string, string | undefined>)[key] ?? (en as Record<string, string>)[key] ?? key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

export type Translate = (key: TextKey, values?: TextValues) => string;

export const languageMode = writable<LanguageMode>('system');
export const locale: Readable<Locale> = derived(languageMode, (mode) =>
  resolveLocale(mode, browserPreferredLanguages()),
);
export const t: Readable<Translate> = derived(locale, (current) => (key: TextKey, values?: TextValues) =>
  translate(current, key, values),
);
