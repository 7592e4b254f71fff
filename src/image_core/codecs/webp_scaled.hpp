#pragma once
// WebP's own crop-and-scale decode, straight to a size x size RGB8 centre square (in sRGB:
// a file with a colour profile is decoded whole and converted).
#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {
std::expected<Image, std::string> decode_webp_centre_square(Bytes data, std::uint32_t size,
                                                            const DecodeLimits& limits);
}
