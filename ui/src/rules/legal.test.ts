import { describe, expect, it } from 'vitest';
import {
  buildAcceptedTerms,
  chooseStartupTerms,
  normaliseAcceptedTerms,
  parseStoredTerms,
  revisionPasses,
  versionCodeOf,
  type AcceptedTerms,
} from './legal';

const ORIGIN = 'https://example.test';

describe('revision check', () => {
  it.each([
    ['2026-07-01', true],
    [' 2026-07-01 ', true],
    ['2026-07-01a', true],
    ['2027-01-01', true],
    ['2026-7-1', true],
    ['2026-06-30', false],
    ['2026-07', false],
    ['1.0', false],
    ['', false],
    ['   ', false],
    [null, false],
  ])('%j passes: %s', (revision, expected) => {
    expect(revisionPasses(revision)).toBe(expected);
  });

  it('orders by code point as the core does, not by UTF-16 unit', () => {
    // U+FF5E sorts below U+1F600 by code point, above it by UTF-16 unit.
    expect(revisionPasses('\u{1F600}', '\uFF5E')).toBe(true);
    expect(revisionPasses('\uFF5E', '\u{1F600}')).toBe(false);
  });

  it('fails an empty requirement', () => {
    expect(revisionPasses('2026-07-01', '  ')).toBe(false);
  });
});

describe('version code', () => {
  it.each([
    ['1.3.5', 1003005],
    ['1.3.5+build7', 1003005],
    ['2.0.0-rc1', 2000000],
    ['1.x.5', 1000005],
    ['7', 7000000],
    ['', 0],
  ])('%s -> %d', (text, code) => {
    expect(versionCodeOf(text)).toBe(code);
  });
});

describe('normalising a stored record', () => {
  it.each([null, 'text', [], {}, { accepted_legal_revision: 7 }, { accepted_legal_revision: '  ' }])(
    '%j is no record',
    (value) => {
      expect(normaliseAcceptedTerms(value, 'en-US', ORIGIN)).toBeNull();
    },
  );

  it('fills defaults and trims', () => {
    const record = normaliseAcceptedTerms(
      { accepted_legal_revision: ' 2026-07-01 ', accepted_app_version_code: 42, platform: ' linux ', accepted_locale: 'fr-FR', accepted_at: ' t ' },
      'zh-TW',
      ORIGIN,
    );
    expect(record).toEqual({
      app_id: '100001',
      product_domain: ORIGIN,
      platform: 'linux',
      channel: '',
      accepted_legal_revision: '2026-07-01',
      accepted_at: ' t ',
      version_code: 42,
      legal_content_hash: '',
      user_agreement_url: `${ORIGIN}/legal/user-agreement?locale=zh-TW`,
      privacy_policy_url: `${ORIGIN}/legal/privacy-policy?locale=zh-TW`,
      accepted_app_version_code: 42,
      accepted_locale: 'zh-CN',
    });
  });

  it('reads unreadable local storage as no record', () => {
    expect(parseStoredTerms('{not json', 'en-US')).toBeNull();
    expect(parseStoredTerms(null, 'en-US')).toBeNull();
  });
});

describe('start-up precedence', () => {
  const record = (revision: string) => normaliseAcceptedTerms({ accepted_legal_revision: revision }, 'en-US', ORIGIN)!;

  it('prefers the state record even when it is older', () => {
    const chosen = chooseStartupTerms(record('2026-06-30'), record('2026-07-01'), true);
    expect(chosen.record?.accepted_legal_revision).toBe('2026-06-30');
    expect(chosen.accepted).toBe(false);
    expect(chosen.writeLocal).toBe(true);
  });

  it('falls back to the local record and writes it back', () => {
    const chosen = chooseStartupTerms(null, record('2026-07-01'), true);
    expect(chosen).toMatchObject({ accepted: true, writeLocal: true });
  });

  it('after a failed load uses only the local record and writes nothing', () => {
    const chosen = chooseStartupTerms(null, record('2026-07-01'), false);
    expect(chosen).toMatchObject({ accepted: true, writeLocal: false });
    expect(chooseStartupTerms(null, null, false)).toEqual({ record: null, accepted: false, writeLocal: false });
  });
});

describe('building a new record', () => {
  const now = new Date('2026-08-01T10:00:00.123Z');

  it('at the first agreement in English', () => {
    const record = buildAcceptedTerms(null, null, 'en-US', now, ORIGIN);
    expect(record).toEqual<AcceptedTerms>({
      app_id: '100001',
      product_domain: ORIGIN,
      platform: '',
      channel: '',
      accepted_legal_revision: '2026-07-01',
      accepted_at: '2026-08-01T10:00:00.123Z',
      version_code: 1003005,
      legal_content_hash: '',
      user_agreement_url: `${ORIGIN}/legal/user-agreement?locale=en-US`,
      privacy_policy_url: `${ORIGIN}/legal/privacy-policy?locale=en-US`,
      accepted_app_version_code: 1003005,
      accepted_locale: 'en-US',
    });
  });

  it('takes the update first, then the channel, skipping empty values', () => {
    const record = buildAcceptedTerms(
      { app_id: '', platform: 'linux', legal_required_revision: '2026-09-01', latest_version_code: 1004000, channel: null },
      { app_id: '200', platform: 'other', manifest_channel: 'official', product_domain: 'https://channel.test' },
      'zh-CN',
      now,
      ORIGIN,
    );
    expect(record).toMatchObject({
      app_id: '200',
      platform: 'linux',
      channel: 'official',
      product_domain: 'https://channel.test',
      accepted_legal_revision: '2026-09-01',
      version_code: 1004000,
      accepted_app_version_code: 1004000,
      accepted_locale: 'zh-CN',
    });
  });
});
