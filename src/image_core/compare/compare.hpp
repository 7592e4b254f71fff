#pragma once
// How similar two images are: both brought to one common size (the smaller image's, long edge
// capped at 1600, each cut to the common shape around its centre and resampled), then a
// sampled root-mean-square difference of the RGB channels. Pure functions; callers cache.
#include <cstdint>
#include <optional>
#include <span>

#include "src/image_core/codecs/image.hpp"
#include "src/image_core/resample.hpp"

namespace vistelo::image_core::compare {

inline constexpr std::uint32_t kMaxCompareEdge = 1600;

struct CompareResult {
    double similarity = 0;
    double rms = 1;
    std::uint32_t width_a = 0, height_a = 0, width_b = 0, height_b = 0;
    std::uint32_t norm_width = 0, norm_height = 0;
    friend bool operator==(const CompareResult&, const CompareResult&) = default;
};

struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The common size of a pair: the size of the image with fewer pixels (A's on a tie), its long
// edge capped at 1600. None when either image has no pixels.
std::optional<Size> compare_size(Size a, Size b);

// The largest centred window of the target's shape in a source of the given size.
Window compare_window(Size source, Size target);

// `image` (any pixel type) as an RGBA8 image of width x height: the centred window resampled
// with the triangle filter, or copied when it is already that size. An empty source gives
// transparent black.
Image normalize_image(const Image& image, std::uint32_t width, std::uint32_t height);

struct NormalizedImages {
    Image a, b;  // RGBA8, both width x height
    std::uint32_t width = 0, height = 0;
};
// A and B are normalised side by side on two threads.
std::optional<NormalizedImages> normalize_compare_pair(const Image& a, const Image& b);

struct Rms {
    double similarity = 0;
    double rms = 1;
};
// Sampled every step = max(1, floor(sqrt(w * h / 180000))) rows and columns; alpha ignored.
// `a` and `b` must both hold w * h RGBA8 pixels.
Rms compute_rms(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width,
                std::uint32_t height);

}  // namespace vistelo::image_core::compare
