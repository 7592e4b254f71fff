#pragma once
// The decoded image every codec produces, and the limits every whole-image decode carries.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vistelo::image_core {

// Sample layouts a decoder may produce. 16-bit samples are native-endian uint16_t, float
// samples native float; rows are tightly packed.
enum class PixelType : std::uint8_t {
    Gray8, GrayAlpha8, Rgb8, Rgba8,
    Gray16, GrayAlpha16, Rgb16, Rgba16,
    RgbF32, RgbaF32,
};

unsigned channel_count(PixelType t);
unsigned bytes_per_sample(PixelType t);
inline unsigned bytes_per_pixel(PixelType t) { return channel_count(t) * bytes_per_sample(t); }
bool has_alpha(PixelType t);

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelType type = PixelType::Rgb8;
    std::vector<std::uint8_t> pixels;  // width * height * bytes_per_pixel(type)

    std::size_t stride() const { return std::size_t{width} * bytes_per_pixel(type); }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
};

// 512 MiB: the most a decoded pixel buffer may take.
inline constexpr std::uint64_t kMaxDecodedBytes = 536870912ULL;

struct DecodeLimits {
    std::uint64_t max_bytes = kMaxDecodedBytes;
};

// Checks width x height x bytes per pixel against the limit before any pixel is read.
std::expected<void, std::string> check_dimensions(std::uint64_t width, std::uint64_t height,
                                                  unsigned bytes_per_pixel,
                                                  const DecodeLimits& limits);

// A zero-filled image after the limit check.
std::expected<Image, std::string> allocate_image(std::uint32_t width, std::uint32_t height,
                                                 PixelType type, const DecodeLimits& limits);

// Conversions: alpha dropped for RGB8 (not composited), added opaque for RGBA8; 16-bit samples
// reduced by rounding, float clamped to [0, 1].
Image to_rgb8(const Image& src);
Image to_rgba8(const Image& src);

using Bytes = std::span<const std::uint8_t>;

}  // namespace vistelo::image_core
