#pragma once
// Separable triangle-filter resampling with a fractional source window: the kernel widens by
// the reduction factor when shrinking, samples accumulate as float, alpha is premultiplied.
#include <cstdint>
#include <expected>
#include <memory>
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

// The same filter fed one source row at a time, top to bottom, so a decoder never holds the
// whole image and the filter itself holds only the few rows one output row takes. Rows outside
// [first_row, last_row] are not needed.
class RowResampler {
public:
    static std::expected<RowResampler, std::string> create(std::uint32_t src_width, std::uint32_t src_height,
                                                           PixelType type, const Window& window,
                                                           std::uint32_t out_width, std::uint32_t out_height);
    ~RowResampler();
    RowResampler(RowResampler&&) noexcept;
    RowResampler& operator=(RowResampler&&) noexcept;

    std::uint32_t first_row() const;
    std::uint32_t last_row() const;
    // `pixels`: one row of src_width pixels of the type given at creation.
    void push_row(std::uint32_t y, const std::uint8_t* pixels);
    // Rows never pushed count as black (transparent).
    Image finish() &&;

private:
    RowResampler();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The centred square: side = min(w, h), left = (w - side) / 2, top = (h - side) / 2.
Window centre_square(std::uint32_t width, std::uint32_t height);

// The size of a width x height picture shrunk to fit into a box_width x box_height box (never
// enlarged): each side rounded up, so the result covers the exact fit.
struct Size {
    std::uint32_t width = 0, height = 0;
};
Size fit_into(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height);

// EXIF orientation 2..8 applied to the pixels (1 and unknown values leave them as they are).
Image apply_orientation(const Image& src, int orientation);

}  // namespace vistelo::image_core
