#pragma once
// Separable triangle-filter resampling with a fractional source window: the kernel widens by
// the reduction factor when shrinking, samples accumulate as float, alpha is premultiplied.
#include <cstdint>
#include <expected>
#include <string>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {

struct Window {
    double left = 0, top = 0, width = 0, height = 0;
};

// The window of `src` (RGB8 or RGBA8) onto an out_width x out_height image of the same type.
// An integer-aligned window of the output's size is copied through unchanged.
std::expected<Image, std::string> resample(const Image& src, const Window& window,
                                           std::uint32_t out_width, std::uint32_t out_height);

// The centred square: side = min(w, h), left = (w - side) / 2, top = (h - side) / 2.
Window centre_square(std::uint32_t width, std::uint32_t height);

// EXIF orientation 2..8 applied to the pixels (1 and unknown values leave them as they are).
Image apply_orientation(const Image& src, int orientation);

}  // namespace vistelo::image_core
