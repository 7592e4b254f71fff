import { derived, writable, type Readable } from 'svelte/store';
import { en } from './en';
import type { LanguageMode, Locale, TextKey, TextTable, TextValues } from './types';

export type { LanguageMode, Locale, TextKey, TextValues } from './types';

// English is in the first bundle (it is every table's fallback); the Chinese tables are
// fetched when their language is first wanted, so the start evaluates one table.
const tables: Partial<Record<Locale, TextTable>> = { en };
const loaders: Record<Exclude<Locale, 'en'>, () => Promise<TextTable>> = {
  'zh-Hans': () => import('./zh_hans').then((m) => m.zhHans),
  'zh-Hant': () => import('./zh_hant').then((m) => m.zhHant),
};
const pending = new Map<Locale, Promise<void>>();

export function loadTable(locale: Locale): Promise<void> {
  if (tables[locale]) return Promise.resolve();
  let load = pending.get(locale);
  if (!load) {
    load = loaders[locale as Exclude<Locale, 'en'>]().then((table) => {
      tables[locale] = table;
    });
    load.catch(() => pending.delete(locale));
    pending.set(locale, load);
  }
  return load;
}

// The table once loadTable has brought it in; English until then.
export function tableOf(locale: Locale): TextTable {
  return tables[locale] ?? en;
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
  const table = tableOf(locale);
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
const translator = (current: Locale): Translate => (key, values) => translate(current, key, values);

// Texts change language all at once: while a newly chosen table is still loading, the
// language shown before stays.
let shown: Locale = 'en';
export const t: Readable<Translate> = derived(
  locale,
  (current, set) => {
    const show = () => {
      shown = current;
      set(translator(current));
    };
    if (tables[current]) {
      show();
      return;
    }
    let live = true;
    loadTable(current).then(() => live && show(), () => undefined);
    return () => {
      live = false;
    };
  },
  translator(shown),
);
