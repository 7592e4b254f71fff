import type { Locale } from '../i18n/types';

// Texts of image records shown in lists and panels.

export function formatFileSize(bytes: number): string {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function formatDimensions(width: number, height: number): string {
  return `${width} \u00d7 ${height}`;
}

// The core's own forms (such as "today") do not parse and are shown as given.
export function formatDate(text: string, locale?: string): string {
  if (!text) return '';
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Date(time).toLocaleString(locale, {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  });
}

// The core writes a file time of today as "今天 HH:MM" in every language; the English
// interface reads it in English.
export function fileTimeText(text: string, locale: Locale): string {
  const today = /^今天 (\d{2}:\d{2})$/.exec(text);
  return today && locale === 'en' ? `Today ${today[1]}` : text;
}

export function extensionLabel(filename: string): string {
  const dot = filename.lastIndexOf('.');
  return (dot < 0 ? filename : filename.slice(dot + 1)).trim().toUpperCase();
}

// Parts of a spoken name joined as a screen reader reads a list: the empty ones left out.
export function spokenList(parts: ReadonlyArray<string | null | undefined | false>): string {
  return parts
    .map((part) => (part || '').trim())
    .filter((part) => part !== '')
    .join(', ');
}
