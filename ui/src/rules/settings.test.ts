import { describe, expect, it } from 'vitest';
import { normaliseAcceptedTerms } from './legal';
import { buildSaveRecord, defaultSettings, fillSettings, normaliseLastTab, normalisePinMaxEdge, termsForSave } from './settings';

describe('filling the stores from AppState', () => {
  it.each([
    [0, 480],
    [null, 480],
    ['500', 480],
    [Number.NaN, 480],
    [-3, 480],
    [1000, 960],
    [500, 500],
    [320.4, 320],
    [100, 320],
    [959.6, 960],
  ])('pin_max_edge %j -> %d', (value, expected) => {
    expect(normalisePinMaxEdge(value)).toBe(expected);
  });

  it.each([
    ['', 'compare', 'compare'],
    ['settings', 'compare', 'single'],
    ['multi', 'single', 'multi'],
    ['compare', 'single', 'compare'],
  ] as const)('last_tab %j with %s active -> %s', (value, current, expected) => {
    expect(normaliseLastTab(value, current)).toBe(expected);
  });

  it('keeps only known modes and applies the shortcut and position defaults', () => {
    const filled = fillSettings(
      {
        language_mode: 'fr',
        theme_mode: 'dark',
        compare_page_mode: 'b-only',
        thumbnail_cache_enabled: 1,
        clipboard_auto_pin_shortcut: '',
        clipboard_auto_pin_position: '',
        clipboard_auto_pin_paused: 'yes',
      },
      true,
    );
    expect(filled).toMatchObject({
      languageMode: 'system',
      themeMode: 'dark',
      pageMode: 'b-only',
      thumbnailCacheEnabled: true,
      clipboardAutoPinPaused: true,
      clipboardAutoPinShortcut: 'Option+Command+A',
      clipboardAutoPinPosition: 'auto',
    });
    expect(fillSettings({ language_mode: 'zh-Hant', theme_mode: '' }, false)).toMatchObject({
      languageMode: 'zh-Hant',
      themeMode: 'system',
      clipboardAutoPinShortcut: 'Ctrl+Alt+A',
    });
  });
});

describe('the save record', () => {
  const terms = normaliseAcceptedTerms({ accepted_legal_revision: '2026-07-01', version_code: 5 }, 'en-US')!;

  it('always sends the 28 keys with empty folder keys', () => {
    const record = buildSaveRecord(defaultSettings(), 'multi', null);
    expect(Object.keys(record)).toHaveLength(28);
    for (const key of ['single_folder', 'single_last_image', 'compare_folder_a', 'compare_a_last_image', 'compare_folder_b', 'compare_b_last_image']) {
      expect(record[key]).toBe('');
    }
    expect(record).toMatchObject({ last_tab: 'multi', accepted_legal_revision: '', version_code: 0, accepted_app_version_code: 0, accepted_locale: '' });
  });

  it('prefers passed values over the stores, and the terms record fills its keys', () => {
    const settings = { ...defaultSettings(), themeMode: 'light' as const, pinMaxEdge: 400 };
    const record = buildSaveRecord(settings, 'single', terms, { themeMode: 'dark', languageMode: 'en' });
    expect(record).toMatchObject({
      theme_mode: 'dark',
      language_mode: 'en',
      pin_max_edge: 400,
      accepted_legal_revision: '2026-07-01',
      version_code: 5,
      accepted_app_version_code: 5,
    });
  });

  it('uses a passed record only when it has a revision', () => {
    const passed = { accepted_legal_revision: '2026-09-01' };
    expect(termsForSave(passed, terms, 'en-US')?.accepted_legal_revision).toBe('2026-09-01');
    expect(termsForSave({ accepted_legal_revision: ' ' }, terms, 'en-US')).toBe(terms);
    expect(termsForSave(undefined, null, 'en-US')).toBeNull();
  });
});
