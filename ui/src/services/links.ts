import { commands } from './commands';

// Only http and https leave the page; the parsed URL's normalised text is what is opened.
export function normaliseOutsideUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

export async function openOutsideLink(
  text: string,
  open: (url: string) => Promise<unknown> = commands.openExternalUrl,
  fallback: (url: string) => void = (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
): Promise<void> {
  const url = normaliseOutsideUrl(text);
  if (!url) return;
  try {
    await open(url);
  } catch {
    fallback(url);
  }
}
