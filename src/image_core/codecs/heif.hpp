#pragma once
// HEIC/HEIF for thumbnails only (libheif, a build option): the primary image, or an embedded
// thumbnail when one is large enough, as 8-bit RGB with its stored rotation applied, in sRGB
// through its colour profile (ICC, or built from nclx code points).
#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {

bool heif_supported();
// An ISO base-media file whose major brand names a HEIF still image.
bool looks_like_heif(Bytes head);
std::expected<Image, std::string> decode_heif_rgb8(Bytes data, std::uint32_t min_side, const DecodeLimits& limits);

}  // namespace vistelo::image_core
