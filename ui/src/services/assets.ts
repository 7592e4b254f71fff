import { platform } from '../platform';

// A changed file gets a new identity key, so its URL changes and the webview serves no stale copy.
export function withIdentity(url: string, identityKey?: string | null): string {
  if (!identityKey) return url;
  return `${url}${url.includes('?') ? '&' : '?'}visteloSig=${encodeURIComponent(identityKey)}`;
}

export function assetUrl(path: string, identityKey?: string | null): string {
  return withIdentity(platform().assetUrl(path), identityKey);
}

// The same picture asked for anew, past the web view's copy of what the URL gave before.
export function withReload(url: string, stamp: number): string {
  return stamp ? `${url}${url.includes('?') ? '&' : '?'}visteloReload=${stamp}` : url;
}
