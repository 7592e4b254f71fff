#pragma once
// Small images written at test time with the format libraries themselves.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::testing {

using image_core::Image;
using image_core::PixelType;

// A typed image whose samples come from fn(x, y, channel) (values in the sample type's range).
Image make_image(std::uint32_t w, std::uint32_t h, PixelType type,
                 const std::function<std::uint32_t(std::uint32_t, std::uint32_t, unsigned)>& fn);
// Smooth RGB gradients: no detail a resampler could disagree about.
Image gradient_rgb(std::uint32_t w, std::uint32_t h);

// PNG of any 8/16-bit grey, grey+alpha, RGB or RGBA image; a palette PNG of RGB8 pixels when
// `palette` is set (at most 256 colours).
std::string png_bytes(const Image& img, bool palette = false);
// An RGB PNG of one colour, made row by row: a picture far past the decode limit costs a few
// hundred KB on disk and no whole image in memory.
std::string flat_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb);
std::string jpeg_bytes(const Image& rgb_or_grey, int quality = 95);
// Written with libjpeg itself: a w x h CMYK JPEG of one colour (libjpeg marks it as Adobe's,
// inverted samples), and an RGB image as a progressive JPEG.
std::string cmyk_jpeg(std::uint32_t w, std::uint32_t h, const std::uint8_t cmyk[4]);
std::string progressive_jpeg(const Image& rgb);
// The JPEG with an EXIF APP1 segment carrying `orientation` right after SOI.
std::string with_exif_orientation(const std::string& jpeg, int orientation, bool little_endian = true);
// Palette GIF; index `transparent` (if >= 0) is transparent. Frames beyond the first are solid.
std::string gif_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                      const std::vector<std::uint32_t>& palette_rgb, int transparent, int extra_frames = 0);
std::string webp_bytes(const Image& rgb_or_rgba, bool lossless);
// One page per image (8- or 16-bit grey/RGB/RGBA).
std::string tiff_bytes(const std::vector<Image>& pages);
// BMP: 24 or 32 (BITFIELDS with alpha when `alpha`) from RGBA8/RGB8, 8-bit from a palette.
std::string bmp_bytes(const Image& img, unsigned bpp, bool top_down, bool alpha = false);
std::string bmp_palette_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                              const std::vector<std::uint32_t>& palette_rgb, unsigned bpp, bool rle = false);
// ICO with the given entries; each is either PNG bytes or a DIB (32-bit BGRA + AND mask).
struct IcoEntry {
    std::uint32_t w, h;
    std::string data;
};
std::string ico_bytes(const std::vector<IcoEntry>& entries);
std::string ico_dib_32(const Image& rgba);
std::string ico_dib_24_masked(const Image& rgb, const std::vector<bool>& transparent);

// HEIC through libheif's HEVC encoder; empty when this build or machine has none.
std::string heic_bytes(const Image& rgb);

// Little helpers for crafted headers.
void put_le16(std::string& s, std::size_t at, std::uint16_t v);
void put_le32(std::string& s, std::size_t at, std::uint32_t v);
void put_be32(std::string& s, std::size_t at, std::uint32_t v);

inline image_core::Bytes as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sample (x, y, c) of an 8-bit image.
inline unsigned px(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    return img.row(y)[std::size_t{x} * image_core::bytes_per_pixel(img.type) + c];
}

}  // namespace vistelo::testing
