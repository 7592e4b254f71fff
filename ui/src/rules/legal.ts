import type { Translate } from '../i18n';
import type { Locale } from '../i18n/types';

export const REQUIRED_LEGAL_REVISION = '2026-07-01';
export const DEFAULT_APP_ID = '100001';
export const PRODUCT_ORIGIN: string =
  typeof __VISTELO_PRODUCT_ORIGIN__ === 'string' ? __VISTELO_PRODUCT_ORIGIN__ : 'https://vistelo.invalid';
export const APP_VERSION: string = typeof __VISTELO_VERSION__ === 'string' ? __VISTELO_VERSION__ : '1.3.5';

export type LegalLocale = 'zh-CN' | 'zh-TW' | 'en-US';

export interface AcceptedTerms {
  app_id: string;
  product_domain: string;
  platform: string;
  channel: string;
  accepted_legal_revision: string;
  accepted_at: string;
  version_code: number;
  legal_content_hash: string;
  user_agreement_url: string;
  privacy_policy_url: string;
  accepted_app_version_code: number;
  accepted_locale: LegalLocale;
}

// "1.3.5+build" -> 1003005; a missing or unparsable part counts 0.
export function versionCodeOf(version: string): number {
  const core = version.split(/[+-]/, 1)[0] ?? '';
  const parts = core.split('.');
  const part = (index: number): number => {
    const text = (parts[index] ?? '').trim();
    return /^\d+$/.test(text) ? Number.parseInt(text, 10) : 0;
  };
  return part(0) * 1_000_000 + part(1) * 1_000 + part(2);
}

export const BUILD_VERSION_CODE = versionCodeOf(APP_VERSION);

export function legalLocaleOf(locale: Locale): LegalLocale {
  if (locale === 'zh-Hant') return 'zh-TW';
  if (locale === 'en') return 'en-US';
  return 'zh-CN';
}

export function legalUrls(legalLocale: LegalLocale, origin = PRODUCT_ORIGIN): { userAgreement: string; privacyPolicy: string } {
  const query = `?locale=${legalLocale}`;
  return {
    userAgreement: `${origin}/legal/user-agreement${query}`,
    privacyPolicy: `${origin}/legal/privacy-policy${query}`,
  };
}

// Compared by code point, which is the byte order of UTF-8 the core uses; plain JS string
// comparison would order by UTF-16 units and disagree with the core above U+FFFF.
export function compareCodePoints(a: string, b: string): number {
  const left = Array.from(a);
  const right = Array.from(b);
  const length = Math.min(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = left[i]!.codePointAt(0)!;
    const y = right[i]!.codePointAt(0)!;
    if (x !== y) return x < y ? -1 : 1;
  }
  return left.length - right.length;
}

export function revisionPasses(revision: string | null | undefined, required = REQUIRED_LEGAL_REVISION): boolean {
  const have = (revision ?? '').trim();
  const need = required.trim();
  return have !== '' && need !== '' && compareCodePoints(have, need) >= 0;
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const trimmedOr = (value: unknown, fallback: string): string =>
  isText(value) && value.trim() !== '' ? value.trim() : fallback;

export function normaliseAcceptedTerms(value: unknown, currentLegalLocale: LegalLocale, origin = PRODUCT_ORIGIN): AcceptedTerms | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const revision = record.accepted_legal_revision;
  if (!isText(revision) || revision.trim() === '') return null;
  const versionCode = isNumber(record.version_code)
    ? record.version_code
    : isNumber(record.accepted_app_version_code)
      ? record.accepted_app_version_code
      : 0;
  const urls = legalUrls(currentLegalLocale, origin);
  const locale = record.accepted_locale;
  return {
    app_id: trimmedOr(record.app_id, DEFAULT_APP_ID),
    product_domain: trimmedOr(record.product_domain, origin),
    platform: isText(record.platform) ? record.platform.trim() : '',
    channel: isText(record.channel) ? record.channel.trim() : '',
    accepted_legal_revision: revision.trim(),
    accepted_at: isText(record.accepted_at) ? record.accepted_at : '',
    version_code: versionCode,
    legal_content_hash: isText(record.legal_content_hash) ? record.legal_content_hash : '',
    user_agreement_url: trimmedOr(record.user_agreement_url, urls.userAgreement),
    privacy_policy_url: trimmedOr(record.privacy_policy_url, urls.privacyPolicy),
    accepted_app_version_code: versionCode,
    accepted_locale: locale === 'zh-CN' || locale === 'zh-TW' || locale === 'en-US' ? locale : 'zh-CN',
  };
}

export function parseStoredTerms(text: string | null, currentLegalLocale: LegalLocale): AcceptedTerms | null {
  if (text === null) return null;
  try {
    return normaliseAcceptedTerms(JSON.parse(text), currentLegalLocale);
  } catch {
    return null;
  }
}

export interface StartupTerms {
  record: AcceptedTerms | null;
  accepted: boolean;
  writeLocal: boolean;
}

// The state file's record wins; local storage keeps an agreement that state.json lost.
export function chooseStartupTerms(state: AcceptedTerms | null, local: AcceptedTerms | null, loaded: boolean): StartupTerms {
  const record = loaded ? (state ?? local) : local;
  return { record, accepted: revisionPasses(record?.accepted_legal_revision), writeLocal: loaded && record !== null };
}

export interface UpdateInfoLike {
  app_id?: string | null;
  product_domain?: string | null;
  platform?: string | null;
  channel?: string | null;
  legal_required_revision?: string | null;
  latest_version_code?: number | null;
  legal_content_hash?: string | null;
  user_agreement_url?: string | null;
  privacy_policy_url?: string | null;
}

export interface ChannelLike {
  app_id?: string | null;
  product_domain?: string | null;
  platform?: string | null;
  manifest_channel?: string | null;
}

const first = (...values: Array<string | null | undefined>): string | undefined =>
  values.find((value): value is string => typeof value === 'string' && value !== '');

export function buildAcceptedTerms(
  update: UpdateInfoLike | null,
  channel: ChannelLike | null,
  legalLocale: LegalLocale,
  now: Date,
  origin = PRODUCT_ORIGIN,
): AcceptedTerms {
  const urls = legalUrls(legalLocale, origin);
  const versionCode =
    typeof update?.latest_version_code === 'number'
      ? update.latest_version_code
      : BUILD_VERSION_CODE;
  return {
    app_id: first(update?.app_id, channel?.app_id) ?? DEFAULT_APP_ID,
    product_domain: first(update?.product_domain, channel?.product_domain) ?? origin,
    platform: first(update?.platform, channel?.platform) ?? '',
    channel: first(update?.channel, channel?.manifest_channel) ?? '',
    accepted_legal_revision: first(update?.legal_required_revision) ?? REQUIRED_LEGAL_REVISION,
    accepted_at: now.toISOString(),
    version_code: versionCode,
    legal_content_hash: first(update?.legal_content_hash) ?? '',
    user_agreement_url: first(update?.user_agreement_url) ?? urls.userAgreement,
    privacy_policy_url: first(update?.privacy_policy_url) ?? urls.privacyPolicy,
    accepted_app_version_code: versionCode,
    accepted_locale: legalLocale,
  };
}

// The agreement box's whole sentence, which names it: on screen its link names sit in buttons
// of their own beside the label.
export function agreementSentence(t: Translate): string {
  return (
    t('legalConsent.checkboxPrefix') + t('settings.userAgreement') + t('legalConsent.checkboxAnd') +
    t('settings.privacyPolicy') + t('legalConsent.checkboxSuffix')
  );
}
