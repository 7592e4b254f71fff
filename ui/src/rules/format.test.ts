import { describe, expect, it } from 'vitest';
import { extensionLabel, fileTimeText, formatDate, formatDimensions, formatFileSize } from './format';

describe('formatters', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.00 GB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    ['photo.jpg', 'JPG'],
    ['README', 'README'],
    ['trailing.', ''],
    ['a.tar.gz', 'GZ'],
  ])('extension of %s is %j', (name, label) => {
    expect(extensionLabel(name)).toBe(label);
  });

  it('shows dimensions with a multiplication sign and unparsed dates as given', () => {
    expect(formatDimensions(0, 0)).toBe('0 \u00d7 0');
    expect(formatDate('')).toBe('');
    expect(formatDate('today 10:42')).toBe('today 10:42');
    expect(formatDate('2026-08-03T09:30:00Z', 'en-US')).toMatch(/^\d\d\/\d\d\/2026, \d\d:\d\d( [AP]M)?$/);
  });

  // The core writes a time of today as "今天 HH:MM" whatever the interface language.
  it.each([
    ['今天 09:05', 'en', 'Today 09:05'],
    ['今天 23:59', 'zh-Hans', '今天 23:59'],
    ['今天 00:00', 'zh-Hant', '今天 00:00'],
    ['2026-08-03 09:30:00', 'en', '2026-08-03 09:30:00'],
    ['Unknown', 'en', 'Unknown'],
    ['今天 is a word', 'en', '今天 is a word'],
  ] as const)('file time %j in %s reads %j', (core, language, shown) => {
    expect(fileTimeText(core, language)).toBe(shown);
  });
});
