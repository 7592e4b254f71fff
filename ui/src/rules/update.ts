import type { Locale } from '../i18n/types';
import { DEFAULT_APP_ID, PRODUCT_ORIGIN, revisionPasses, type AcceptedTerms } from './legal';

export interface UpdateInfo {
  version?: string | null;
  current_version?: string | null;
  latest_version_code?: number | null;
  notes?: string | null;
  release_url?: string | null;
  action_url?: string | null;
  package_url?: string | null;
  download_url?: string | null;
  distribution_type?: string | null;
  force_update?: boolean | null;
  app_id?: string | null;
  product_domain?: string | null;
  platform?: string | null;
  channel?: string | null;
  legal_required_revision?: string | null;
  legal_content_hash?: string | null;
  user_agreement_url?: string | null;
  privacy_policy_url?: string | null;
  [key: string]: unknown;
}

export interface ChannelRecord {
  channel: string;
  channel_id: string;
  supports_in_app_updates: boolean;
  app_id: string;
  product_domain: string;
  platform: string;
  manifest_channel: string;
  endpoint: string | null;
  app_store_url: string | null;
}

export type UpdateState = 'idle' | 'checking' | 'none' | 'available' | 'installing' | 'error';
export type InstallPhase = 'idle' | 'downloading' | 'restarting';

// Used when the core cannot tell its channel: a development build that never checks by itself.
export function fallbackChannel(origin = PRODUCT_ORIGIN): ChannelRecord {
  return {
    channel: 'dev',
    channel_id: 'dev',
    supports_in_app_updates: false,
    app_id: DEFAULT_APP_ID,
    product_domain: origin,
    platform: '',
    manifest_channel: '',
    endpoint: null,
    app_store_url: null,
  };
}

export function updateLocaleOf(locale: Locale): 'zh-TW' | 'zh-CN' | 'en' {
  if (locale === 'zh-Hant') return 'zh-TW';
  if (locale === 'zh-Hans') return 'zh-CN';
  return 'en';
}

const present = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function isForced(update: UpdateInfo | null): boolean {
  return update?.force_update === true;
}

export function downloadTarget(update: UpdateInfo): string {
  if (present(update.action_url)) return update.action_url;
  if (present(update.download_url)) return update.download_url;
  if (present(update.package_url)) return update.package_url;
  return '';
}

export function isExternalDistribution(update: UpdateInfo, channel: ChannelRecord | null): boolean {
  if (present(update.action_url)) return true;
  if (update.distribution_type === 'release_page' || update.distribution_type === 'external_link') return true;
  return present(update.download_url) && !channel?.supports_in_app_updates;
}

export function agreementRequired(update: UpdateInfo | null, terms: AcceptedTerms | null): boolean {
  const required = typeof update?.legal_required_revision === 'string' ? update.legal_required_revision.trim() : '';
  if (required === '') return false;
  return !revisionPasses(terms?.accepted_legal_revision, required);
}

// An answer of the core counts as an update only when it is a record.
export function asUpdate(value: unknown): UpdateInfo | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as UpdateInfo) : null;
}
