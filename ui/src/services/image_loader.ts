// Bringing an image file into the page. Anonymous loads keep the canvas readable (the asset
// scheme answers with CORS); a source that refuses them is loaded plainly instead.

export function loadImage(url: string, anonymous: boolean): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (anonymous) image.crossOrigin = 'anonymous';
    image.decoding = 'async';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('Image load failed'));
    image.src = url;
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
  let image: HTMLImageElement;
  try {
    image = await load(url, true);
  } catch {
    image = await load(url, false);
  }
  return { image, rgbReadable: readable(image) };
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
