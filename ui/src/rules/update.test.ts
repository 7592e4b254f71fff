import { describe, expect, it } from 'vitest';
import { normaliseAcceptedTerms } from './legal';
import {
  agreementRequired,
  downloadTarget,
  fallbackChannel,
  isExternalDistribution,
  updateLocaleOf,
  type UpdateInfo,
} from './update';

const inApp = { ...fallbackChannel(), supports_in_app_updates: true };
const noInApp = fallbackChannel();

describe('update rules', () => {
  it.each([
    ['an action_url', { action_url: 'https://x/a' }, inApp, true],
    ['a release page', { distribution_type: 'release_page' }, inApp, true],
    ['an external link', { distribution_type: 'external_link' }, inApp, true],
    ['a download without in-app updates', { download_url: 'https://x/d' }, noInApp, true],
    ['a download with in-app updates', { download_url: 'https://x/d' }, inApp, false],
    ['a download with no channel known', { download_url: 'https://x/d' }, null, true],
    ['a package only', { package_url: 'https://x/p', distribution_type: 'in_app' }, noInApp, false],
    ['an empty action_url', { action_url: '' }, inApp, false],
  ] as const)('external distribution: %s -> %s', (_name, update, channel, external) => {
    expect(isExternalDistribution(update as UpdateInfo, channel)).toBe(external);
  });

  it.each([
    [{ action_url: 'a', download_url: 'd', package_url: 'p' }, 'a'],
    [{ action_url: '', download_url: 'd', package_url: 'p' }, 'd'],
    [{ download_url: null, package_url: 'p' }, 'p'],
    [{}, ''],
  ])('download target of %j is %j', (update, target) => {
    expect(downloadTarget(update)).toBe(target);
  });

  const accepted = normaliseAcceptedTerms({ accepted_legal_revision: '2026-07-01' }, 'en-US');
  it.each([
    ['no revision asked', { legal_required_revision: null }, accepted, false],
    ['blank revision', { legal_required_revision: '  ' }, accepted, false],
    ['the accepted revision', { legal_required_revision: ' 2026-07-01 ' }, accepted, false],
    ['an older revision', { legal_required_revision: '2026-01-01' }, accepted, false],
    ['a newer revision', { legal_required_revision: '2026-09-01' }, accepted, true],
    ['nothing accepted yet', { legal_required_revision: '2026-01-01' }, null, true],
  ])('agreement: %s -> %s', (_name, update, terms, required) => {
    expect(agreementRequired(update, terms)).toBe(required);
  });

  it.each([
    ['zh-Hant', 'zh-TW'],
    ['zh-Hans', 'zh-CN'],
    ['en', 'en'],
  ] as const)('update locale of %s is %s', (locale, expected) => {
    expect(updateLocaleOf(locale)).toBe(expected);
  });
});
