import { beforeAll, describe, expect, it, vi } from 'vitest';
import { en } from './en';
import { get } from 'svelte/store';
import { languageMode, loadTable, systemLanguage, t, tableOf, translate } from './index';
import type { Locale } from './types';

beforeAll(() => Promise.all([loadTable('zh-Hans'), loadTable('zh-Hant')]));

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  const locales: Locale[] = ['zh-Hans', 'zh-Hant'];

  it.each(locales)('%s has the English keys in the same order', (locale) => {
    const expected = Object.keys(en).filter((key) => !(locale === 'zh-Hant' && key === 'updates.openDownload'));
    expect(Object.keys(tableOf(locale))).toEqual(expected);
  });

  it.each(locales)('%s uses the same placeholders for every key', (locale) => {
    const table = tableOf(locale) as Record<string, string>;
    const mismatched = Object.entries(en)
      .filter(([key, text]) => key in table && placeholders(table[key]!).join() !== placeholders(text).join())
      .map(([key]) => key);
    expect(mismatched).toEqual([]);
  });

  it('has 309 English keys and no empty text anywhere', () => {
    expect(Object.keys(en)).toHaveLength(309);
    for (const locale of ['en', ...locales] as Locale[]) {
      const empty = Object.entries(tableOf(locale)).filter(([, text]) => !text);
      expect(empty, locale).toEqual([]);
    }
  });

  it('names each language in its own script', () => {
    for (const locale of locales) {
      expect(tableOf(locale)['settings.english']).toBe('English');
      expect(tableOf(locale)['settings.zhHans']).toBe('简体中文');
      expect(tableOf(locale)['settings.zhHant']).toBe('繁體中文');
    }
  });

  it('names the product in every table where the text names it', () => {
    const keys = ['agent.subtitle', 'about.title', 'legalConsent.title', 'legalConsent.body', 'updates.toastTitle'] as const;
    for (const locale of ['en', ...locales] as Locale[]) {
      for (const key of keys) expect(tableOf(locale)[key], `${locale} ${key}`).toContain('Vistelo');
      expect(tableOf(locale)['agent.directHint']).toContain('vistelo-cli');
    }
  });
});

describe('system language', () => {
  it.each([
    [['fr-FR', 'zh-TW'], 'zh-Hant'],
    [['en-US', 'zh-CN'], 'zh-Hans'],
    [['en-SG'], 'zh-Hans'],
    [['en-TW'], 'zh-Hant'],
    [['zh-Hant-HK'], 'zh-Hant'],
    [['ZH-HANS'], 'zh-Hans'],
    [['zh'], 'zh-Hans'],
    [['en-HK'], 'zh-Hant'],
    [['de-DE'], 'en'],
    [[], 'en'],
  ] as const)('%j gives %s', (list, expected) => {
    expect(systemLanguage(list)).toBe(expected);
  });
});

describe('loading tables', () => {
  it('brings English along with a table that lacks texts, and only then', async () => {
    vi.resetModules();
    const fresh = await import('./index');
    await fresh.loadTable('zh-Hans');
    expect(fresh.translate('zh-Hans', 'tabs.single')).toBe('浏览');
    expect(fresh.translate('en', 'tabs.single'), 'English came with a complete table').toBe('tabs.single');
    await fresh.loadTable('zh-Hant');
    expect(fresh.translate('zh-Hant', 'updates.openDownload')).toBe('Open Download Page');
  });
});

describe('translate', () => {
  it('falls back to English, then to the key', () => {
    expect(translate('zh-Hant', 'updates.openDownload')).toBe('Open Download Page');
    expect(translate('zh-Hans', 'no.such')).toBe('no.such');
  });

  it('replaces every occurrence and leaves unknown placeholders alone', () => {
    expect(translate('en', 'multi.limitToast', { count: 9 })).toBe(
      'Free Compare supports up to 9 images. Extra images were ignored.',
    );
    expect(translate('en', 'single.page', { current: 2 })).toBe('2/{total}');
    expect(translate('en', 'single.page', { current: '{total}', total: 5 })).toBe('5/5');
    expect(translate('en', 'app.loading', { unused: 'x' })).toBe('Loading...');
  });

  it('does not interpret markup in values', () => {
    expect(translate('en', 'multi.localLoadFailed', { name: '<b>a.jpg</b>' })).toBe('Failed to load <b>a.jpg</b>.');
  });
});

describe('the t store', () => {
  it('changes every text with the language mode', () => {
    languageMode.set('zh-Hant');
    expect(get(t)('tabs.single')).toBe('瀏覽');
    languageMode.set('en');
    expect(get(t)('tabs.multi')).toBe('Free Compare');
    languageMode.set('system');
    // Node offers no preferred languages, which reads as English.
    expect(get(t)('tabs.compare')).toBe('Folder Compare');
  });
});
