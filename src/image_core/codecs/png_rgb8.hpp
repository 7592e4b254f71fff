#pragma once
// PNG straight to 8-bit RGB (alpha dropped), without a full-depth copy: the thumbnail path.
#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {
std::expected<Image, std::string> decode_png_rgb8(Bytes data, const DecodeLimits& limits);
}
