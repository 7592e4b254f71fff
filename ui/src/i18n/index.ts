import { derived, get, writable, type Readable } from 'svelte/store';
import type { LanguageMode, Locale, TextKey, TextTable, TextValues } from './types';

export type { LanguageMode, Locale, TextKey, TextValues } from './types';

// Each table is a chunk of its own, fetched when its language is first wanted, so the start
// evaluates only the language shown. English is also the fallback of a table that lacks a
// text, so such a table brings it along.
const tables: Partial<Record<Locale, TextTable>> = {};
const loaders: Record<Locale, () => Promise<TextTable>> = {
  en: () => import('./en').then((m) => m.en),
  'zh-Hans': () => import('./zh_hans').then((m) => m.zhHans),
  'zh-Hant': () => Promise.all([import('./zh_hant'), loadTable('en')]).then(([m]) => m.zhHant),
};
const pending = new Map<Locale, Promise<void>>();
// The language the texts are in now.
let shown: Locale = 'en';

export function loadTable(locale: Locale): Promise<void> {
  if (tables[locale]) return Promise.resolve();
  let load = pending.get(locale);
  if (!load) {
    load = loaders[locale]().then((table) => {
      tables[locale] = table;
    });
    load.catch(() => pending.delete(locale));
    pending.set(locale, load);
  }
  return load;
}

// The table once loadTable has brought it in; until then the one shown.
export function tableOf(locale: Locale): TextTable {
  return tables[locale] ?? tables[shown] ?? {};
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

// Plain substitution: no plurals, no markup, a missing value leaves its placeholder.
export function translate(locale: Locale, key: string, values?: TextValues): string {
  const table = tableOf(locale) as Record<string, string | undefined>;
  let text = table[key] ?? (tables.en as Record<string, string> | undefined)?.[key] ?? key;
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

// The document says which language its texts are in, and carries its title in that language, so
// a screen reader speaks them with the right voice: the language about to be shown at once, the
// title as soon as its table is in, and both again on every change.
export function followDocumentLanguage(doc: Document): () => void {
  doc.documentElement.lang = get(locale);
  return t.subscribe((translateShown) => {
    if (!tables[shown]) return;
    doc.documentElement.lang = shown;
    doc.title = translateShown('app.documentTitle');
  });
}
