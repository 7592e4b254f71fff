#pragma once
// Whole-image encoders, one per writable format: what a rotated or mirrored picture is saved
// back as. Each takes any pixel type and converts what its format cannot hold.
#include <expected>
#include <string>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/image.hpp"
#include "src/image_core/codecs/metadata_carry.hpp"

namespace vistelo::image_core {

// Baseline JPEG, Annex K tables scaled for `quality`, every component sampled 1x1, a JFIF
// header and nothing else (no EXIF, no colour profile). Alpha is dropped without blending.
std::expected<std::string, std::string> encode_jpeg_444(const Image& image, int quality);

// How hard the PNG encoder works. `fast` (zlib level 1, the Up filter alone) is about three
// times quicker at about half again the size: for short-lived files someone is waiting on.
enum class PngEffort : std::uint8_t { standard, fast };

// PNG at its own depth (8 or 16 bits; float reduced to 8 bits); `meta` adds iCCP, eXIf and the
// XMP iTXt chunk (a profile libpng finds malformed is left out).
std::expected<std::string, std::string> encode_png(const Image& image, PngEffort effort = PngEffort::standard,
                                                   const CarriedMetadata* meta = nullptr);

// GIF89a of one frame: the exact colours when there are at most 256 (so a decoded palette
// image keeps its palette), else a libimagequant palette. Alpha below 128 is transparent.
std::expected<std::string, std::string> encode_gif(const Image& image);

// 24-bit BMP, or 32-bit with an alpha mask when the image has alpha.
std::expected<std::string, std::string> encode_bmp(const Image& image);

// TIFF at the image's own sample layout, LZW-compressed; `meta` adds the ICC and XMP tags and
// the EXIF (its shot tags and EXIF and GPS directories).
std::expected<std::string, std::string> encode_tiff(const Image& image, const CarriedMetadata* meta = nullptr);

// Lossless WebP; `meta` adds the ICCP, EXIF and XMP chunks.
std::expected<std::string, std::string> encode_webp_lossless(const Image& image, const CarriedMetadata* meta = nullptr);

// ICO with one 32-bit PNG entry; at most 256 pixels per side.
std::expected<std::string, std::string> encode_ico(const Image& image);

// The encoder of `format` with the settings above (JPEG at quality 92, with `meta`'s segments
// after its JFIF header); formats we cannot write answer an error. GIF, BMP and ICO carry none
// of `meta`.
std::expected<std::string, std::string> encode_image(const Image& image, Format format,
                                                     const CarriedMetadata& meta = {});

}  // namespace vistelo::image_core
