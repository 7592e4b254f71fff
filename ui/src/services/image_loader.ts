// Bringing an image file into the page. Anonymous loads keep the canvas readable (the asset
// scheme answers with CORS); a source that refuses them is loaded plainly instead.
import rendition from '../platform/asset_rendition.json';

// Resolves once the picture is decoded: the browser decodes it off the page's thread, so the
// first draw finds it ready instead of decoding a large photo inside the draw.
export function loadImage(url: string, anonymous: boolean): Promise<HTMLImageElement> {
  return new Promise<HTMLImageElement>((resolve, reject) => {
    const image = new Image();
    if (anonymous) image.crossOrigin = 'anonymous';
    image.decoding = 'async';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('Image load failed'));
    image.src = url;
  }).then(async (image) => {
    if (typeof image.decode === 'function') await image.decode().catch(() => undefined);
    return image;
  });
}

export function pixelsReadable(image: HTMLImageElement): boolean {
  if (image.naturalWidth === 0 || image.naturalHeight === 0) return false;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    canvas.getContext('2d')?.drawImage(image, 0, 0, 1, 1);
    canvas.toDataURL('image/png');
    return true;
  } catch {
    return false;
  }
}

export async function loadWithFallback(
  path: string,
  urlOf: (path: string) => string,
  readable: (image: HTMLImageElement) => boolean = pixelsReadable,
  load: typeof loadImage = loadImage,
): Promise<{ image: HTMLImageElement; rgbReadable: boolean }> {
  const url = urlOf(path);
  try {
    // A CORS load that succeeded leaves the canvas readable by definition; drawing it to find
    // out would decode the whole picture on the page's thread.
    return { image: await load(url, true), rgbReadable: true };
  } catch {
    const image = await load(url, false);
    return { image, rgbReadable: readable(image) };
  }
}

// Decodes a thumbnail off-screen so its row swaps from placeholder to picture in one step.
export function decodeImage(url: string): Promise<void> {
  const image = new Image();
  image.src = url;
  if (typeof image.decode === 'function') return image.decode().catch(() => Promise.reject(new Error('thumbnail decode failed')));
  return new Promise((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('thumbnail decode failed'));
  });
}

// ---- screen-sized pictures ----

// A picture larger than the box it is shown in comes from the core as a reduced copy, so the
// page decodes and draws a screen's worth of pixels instead of the whole photo. The copy reports
// the full picture's size as its natural size, so fit, zoom and layout read the picture as it is;
// `isReduced` tells the callers that read pixels or zoom past its detail to load the full one.
// A copy that came for the whole picture is the most detail the core gives of it (a picture
// too large to hand over whole): it is never swapped for a fuller one.
const reducedDetail = new WeakMap<HTMLImageElement, { width: number; height: number; most: boolean }>();

export interface Box {
  width: number;
  height: number;
}

export function isReduced(image: HTMLImageElement | null): boolean {
  return image !== null && reducedDetail.has(image);
}

// True when `scale` device pixels per picture pixel would show more detail than the copy holds.
export function needsFullPicture(image: HTMLImageElement | null, scale: number): boolean {
  const detail = image ? reducedDetail.get(image) : undefined;
  if (!detail || !image || detail.most) return false;
  return scale * image.naturalWidth > detail.width + 1 || scale * image.naturalHeight > detail.height + 1;
}

// What a picture drawn at `scale` device pixels per picture pixel in a box of `box` device
// pixels asks for beyond the copy it shows: nothing; a copy for the box, when the box grew past
// the copy's detail; or the whole picture, when it is zoomed past the box. A box that reads
// empty (a hidden view) shows nothing, so it keeps the copy it has.
export function detailWanted(image: HTMLImageElement | null, scale: number, box: Box): 'none' | 'box' | 'full' {
  if (!image || box.width < 1 || box.height < 1 || !needsFullPicture(image, scale)) return 'none';
  const fits = scale * image.naturalWidth <= box.width + 1 && scale * image.naturalHeight <= box.height + 1;
  return fits ? 'box' : 'full';
}

export function fittedUrl(url: string, box: Box): string {
  const fit = `${Math.ceil(box.width)}x${Math.ceil(box.height)}`;
  return `${url}${url.includes('?') ? '&' : '?'}${rendition.fitParam}=${fit}`;
}

function headerSize(response: Response): Box | null {
  const width = Number(response.headers.get(rendition.widthHeader));
  const height = Number(response.headers.get(rendition.heightHeader));
  return Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0 ? { width, height } : null;
}

// The picture at `url` for a box of device pixels; without a box, or when the core cannot answer
// with a copy, the picture itself as `loadWithFallback` brings it. A box that reads empty (a view
// not laid out yet, or hidden) is bounded by the screen instead. A fetched picture comes from a
// same-origin blob, so the canvas stays readable.
export async function loadPicture(
  url: string,
  box: Box | null,
  load: typeof loadImage = loadImage,
): Promise<{ image: HTMLImageElement; rgbReadable: boolean }> {
  const whole = () => loadWithFallback(url, (u) => u, pixelsReadable, load);
  if (!box || typeof fetch !== 'function') return whole();
  if (box.width < 1 || box.height < 1) box = deviceBox(Math.max(1, window.screen.width), Math.max(1, window.screen.height));
  let response: Response;
  try {
    response = await fetch(fittedUrl(url, box));
  } catch {
    return whole();
  }
  if (!response.ok) throw new Error(`Image load failed (${response.status})`);
  const full = headerSize(response);
  const blobUrl = URL.createObjectURL(await response.blob());
  let image: HTMLImageElement;
  try {
    image = await load(blobUrl, false);
  } finally {
    URL.revokeObjectURL(blobUrl);
  }
  if (full && (full.width !== image.naturalWidth || full.height !== image.naturalHeight)) asReduced(image, full);
  return { image, rgbReadable: true };
}

// Marks `image` as a reduced copy of a picture of size `full`; `most` when no fuller copy comes.
export function asReduced(image: HTMLImageElement, full: Box, most = false): HTMLImageElement {
  reducedDetail.set(image, { width: image.naturalWidth, height: image.naturalHeight, most });
  Object.defineProperty(image, 'naturalWidth', { value: full.width });
  Object.defineProperty(image, 'naturalHeight', { value: full.height });
  return image;
}

// A box of CSS pixels in device pixels.
export function deviceBox(width: number, height: number): Box {
  const ratio = window.devicePixelRatio || 1;
  return { width: width * ratio, height: height * ratio };
}

type Loaded = { image: HTMLImageElement; rgbReadable: boolean };

// The full picture in place of a reduced copy, asked once per copy: zoom, a turn and the loupe
// ask on every draw.
export class FullPictureSwap {
  private asked: HTMLImageElement | null = null;

  constructor(private readonly load: (url: string) => Promise<Loaded> = (url) => loadWithFallback(url, (u) => u)) {}

  // Loads `url` when `shown` is a reduced copy; `apply` gets it while `current()` is still `shown`.
  async swap(shown: HTMLImageElement | null, url: string, current: () => HTMLImageElement | null, apply: (loaded: Loaded) => void): Promise<void> {
    if (!shown || !reducedDetail.has(shown) || reducedDetail.get(shown)?.most || this.asked === shown) return;
    this.asked = shown;
    try {
      const loaded = await this.load(url);
      // Smaller than the picture: the core's copy of one too large to hand over whole.
      const full = { width: shown.naturalWidth, height: shown.naturalHeight };
      if (!isReduced(loaded.image) && loaded.image.naturalWidth < full.width && loaded.image.naturalHeight < full.height)
        asReduced(loaded.image, full, true);
      if (current() === shown) apply(loaded);
    } catch {
      // the copy stays
    } finally {
      if (this.asked === shown) this.asked = null;
    }
  }
}
