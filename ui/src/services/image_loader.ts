// Bringing an image file into the page. Anonymous loads keep the canvas readable (the asset
// scheme answers with CORS); a source that refuses them is loaded plainly instead.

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
