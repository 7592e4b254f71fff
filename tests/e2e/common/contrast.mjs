// Contrast of two sRGB colours as [r, g, b] (0..255), by the relative luminance rule of WCAG 2.
function luminance([r, g, b]) {
  const linear = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// "rgb(1, 2, 3)" or "rgba(1, 2, 3, 0.5)" as [r, g, b] (the alpha left out), or null.
export function rgbOf(css) {
  const match = /rgba?\((\d+(?:\.\d+)?)[ ,]+(\d+(?:\.\d+)?)[ ,]+(\d+(?:\.\d+)?)/.exec(css ?? '');
  return match ? match.slice(1, 4).map(Number) : null;
}

// How many pixels of two same-sized pictures (pngPixels) differ by at least `ratio`: the ring
// a focused control gains, counted against what was there before it had the focus.
export function pixelsChangedBy(before, after, ratio) {
  let count = 0;
  for (let y = 0; y < before.height; y += 1) {
    for (let x = 0; x < before.width; x += 1) if (contrast(before.at(x, y), after.at(x, y)) >= ratio) count += 1;
  }
  return count;
}
