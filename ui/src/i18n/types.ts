import type { en } from './en';

export type TextKey = keyof typeof en;
// A table may lack a key; the lookup then falls back to English.
export type TextTable = Partial<Record<TextKey, string>>;
export type Locale = 'en' | 'zh-Hans' | 'zh-Hant';
export type LanguageMode = 'system' | Locale;
export type TextValues = Record<string, string | number>;
