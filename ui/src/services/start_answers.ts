import { writable } from 'svelte/store';
import { platform, type Json } from '../platform';
import { matchPreferredPath } from '../rules/browse';
import { identityKey } from '../rules/view_model';
import { assetUrl } from './assets';
import { deviceBox, loadPicture } from './image_loader';

// What the main page's first load carries from the core: answers to the calls its start makes
// (the settings record; for a picture named at start its classification, its folder's listing
// and its identity; for a folder its classification, listing, remembered file and the
// thumbnails of the rows shown first; for the show request waiting at start what carrying it
// out asks first), so the start does not wait on a round trip for each.
// An answer named "held" is kept by the core, too large to carry: the page asks for it as it
// starts, and the call that would ask it takes that ask's answer.
interface StartAnswer {
  cmd: string;
  args: Record<string, unknown>;
  value: Json | Promise<Json>;
  held?: boolean;
}

interface StartData {
  answers: StartAnswer[];
  picture: string | null;
  folder: string | null;
  request: boolean;
}

export const START_DATA_ID = 'vistelo-start';

let data: StartData | null | undefined;
// True from the moment the picture named at start loads until the start is done: until then
// Browse shows neither its empty state nor its sidebar, which that picture's folder closes.
export const startPicturePending = writable(false);
let ahead: { url: string; picture: Promise<HTMLImageElement> } | null = null;

function startData(): StartData | null {
  if (data !== undefined) return data;
  data = null;
  try {
    const parsed = JSON.parse(document.getElementById(START_DATA_ID)?.textContent || 'null') as Partial<StartData> | null;
    if (parsed && Array.isArray(parsed.answers)) {
      data = {
        answers: parsed.answers.flatMap(askHeld),
        picture: typeof parsed.picture === 'string' ? parsed.picture : null,
        folder: typeof parsed.folder === 'string' ? parsed.folder : null,
        request: parsed.request === true,
      };
    }
  } catch {
    data = null;
  }
  return data;
}

// A held answer asked for at once; left out when the core cannot be asked yet.
function askHeld(answer: StartAnswer): StartAnswer[] {
  if (answer?.held !== true) return [answer];
  try {
    const asked = platform().invoke(answer.cmd, answer.args);
    asked.catch(() => undefined);
    return [{ cmd: answer.cmd, args: answer.args, value: asked }];
  } catch {
    return [];
  }
}

// Arguments compared by value, whatever the order of their keys.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>).filter(([, v]) => v !== undefined);
    entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v)}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

// The carried answer to this call, once; null when none was carried for it.
export function takeStartAnswer(cmd: string, args: Record<string, unknown>): { value: Json | Promise<Json> } | null {
  const answers = startData()?.answers;
  if (!answers) return null;
  const key = canonical(args);
  const index = answers.findIndex((answer) => answer.cmd === cmd && canonical(answer.args) === key);
  if (index < 0) return null;
  const [answer] = answers.splice(index, 1);
  return { value: answer!.value };
}

// The thumbnails made ahead that the list has shown, for startThumbnailsDrawn to wait on.
let thumbnailsShown: string[] = [];

// The thumbnail made ahead for `path` by the form the cache setting picks, as the URL a row
// shows; once, and null when none was made.
export function takeStartThumbnail(path: string, cacheEnabled: boolean): string | null {
  const made = takeStartAnswer(cacheEnabled ? 'get_thumbnail_path' : 'get_thumbnail_data_url', { path, size: 144 });
  if (typeof made?.value !== 'string') return null;
  const url = cacheEnabled ? assetUrl(made.value) : made.value;
  thumbnailsShown.push(url);
  return url;
}

// Settles once the thumbnails made ahead are decoded and a frame has been drawn with them (or
// after a second, as a hidden window draws no frames); at once when none were shown. Work
// that can wait (the other workspaces' code) starts after it, not in the way of that frame.
export function startThumbnailsDrawn(): Promise<void> {
  const urls = thumbnailsShown;
  thumbnailsShown = [];
  if (urls.length === 0) return Promise.resolve();
  const decoded = urls.map((url) => {
    const image = new Image();
    image.src = url;
    return image.decode().catch(() => undefined);
  });
  const drawn = Promise.all(decoded).then(
    () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  );
  return Promise.race([drawn, new Promise<void>((resolve) => setTimeout(resolve, 1000))]);
}

// Once the start is done, every call asks the core again.
export function dropStartAnswers(): void {
  if (data) data = { answers: [], picture: null, folder: null, request: false };
  ahead = null;
  startPicturePending.set(false);
}

// The batch queued at start when it is the one picture or folder carried answers are for.
export function startPaths(): string[] | null {
  const start = startData();
  const path = start?.picture ?? start?.folder;
  return path ? [path] : null;
}

// True when answers for the automation request waiting at start are among them.
export function startRequest(): boolean {
  return startData()?.request === true;
}

// Starts loading the picture named at start, sized for the window, as soon as the page runs:
// Browse takes it when it asks for the same URL, while its workspace was being built.
export function loadStartPicture(): void {
  const start = startData();
  const listing = start?.answers.find((answer) => answer.cmd === 'scan_folder')?.value;
  if (!start?.picture || !Array.isArray(listing)) return;
  const entries = listing as unknown as Array<{ path: string; filename: string; content_signature?: string | null }>;
  const entry = entries[matchPreferredPath(entries, start.picture, platform().kind)];
  if (!entry) return;
  const url = assetUrl(entry.path, identityKey(entry));
  const picture = loadPicture(url, deviceBox(window.innerWidth, window.innerHeight)).then((loaded) => loaded.image);
  picture.catch(() => undefined);
  ahead = { url, picture };
  startPicturePending.set(true);
}

// The picture loading since the page ran, until Browse takes it.
export function startPictureAhead(): Promise<HTMLImageElement> | null {
  return ahead?.picture ?? null;
}

// The settings record carried with the page, left for the shell's start to take.
export function carriedAppState(): Record<string, unknown> | null {
  const value = startData()?.answers.find((answer) => answer.cmd === 'load_app_state')?.value;
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

// The picture loaded at start when it is the one at `url`; taken once.
export function takeStartPicture(url: string): Promise<HTMLImageElement> | null {
  if (ahead?.url !== url) return null;
  const picture = ahead.picture;
  ahead = null;
  return picture;
}
