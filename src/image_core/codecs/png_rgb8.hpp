#pragma once
// PNG for thumbnails: straight to 8-bit RGB (alpha dropped), and the centre square resampled
// row by row as the rows are inflated, so the decoded image is never held whole; the square
// comes converted to sRGB through an embedded colour profile.
#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {
std::expected<Image, std::string> decode_png_rgb8(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> png_centre_square_rgb8(Bytes data, std::uint32_t size, const DecodeLimits& limits);
}
