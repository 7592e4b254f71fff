#pragma once
// The decoded image every codec produces, and the limits every whole-image decode carries.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/image_core/codecs/decode_budget.hpp"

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

// Every pixel buffer the allocator below frees is reported here. Once return_freed_pixels()
// has run, the heap's free memory goes back to the system when a second has passed without the
// release of a buffer of 1 MiB or more: work in progress reuses what it frees, while a program
// that has paused holds what its caches hold rather than its peak.
void pixels_freed(std::size_t bytes) noexcept;
void return_freed_pixels();

// Pixel storage taken with calloc and never written before the decoder writes it: a large
// buffer comes as fresh zero pages from the system, so rows a decoder never reaches cost no
// memory and the buffer still reads as zeros. Elements a resize adds count on that, so a
// buffer is only ever grown from empty (or by the vector's own reallocation).
template <typename T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t n) noexcept {
        pixels_freed(n * sizeof(T));
        std::free(p);
    }
    template <typename U>
    void construct(U*) noexcept {}  // calloc already zeroed it
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

inline bool operator==(const PixelBytes& a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// An embedded ICC colour profile, as stored in the file; null for none (the samples are sRGB).
using IccProfile = std::shared_ptr<const std::vector<std::uint8_t>>;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelType type = PixelType::Rgb8;
    PixelBytes pixels;  // width * height * bytes_per_pixel(type)
    // The decode budget's hold on these pixels (and on what the decoder held besides); copies
    // share it, so a converted image keeps its source's place.
    BudgetLease lease{};
    // The colour space the samples are in; sRGB when null. Decoders only record it: callers
    // that show or measure pixels convert them (colour.hpp).
    IccProfile icc{};

    std::size_t stride() const { return std::size_t{width} * bytes_per_pixel(type); }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
};

// 512 MiB: the most a decoded pixel buffer may take.
inline constexpr std::uint64_t kMaxDecodedBytes = 536870912ULL;

struct DecodeLimits {
    std::uint64_t max_bytes = kMaxDecodedBytes;
    // Where whole-image buffers are counted; null counts nothing (for buffers that are not a
    // decoded image, such as a resampler's output).
    DecodeBudget* budget = &process_decode_budget();
};

// Holds `bytes` against the limits' budget (nothing when it has none).
std::expected<BudgetLease, std::string> reserve_decode_memory(const DecodeLimits& limits, std::uint64_t bytes);

// Checks width x height x bytes per pixel against the limit before any pixel is read.
std::expected<void, std::string> check_dimensions(std::uint64_t width, std::uint64_t height,
                                                  unsigned bytes_per_pixel,
                                                  const DecodeLimits& limits);

// A zero-filled image after the limit check, counted in the limits' budget.
std::expected<Image, std::string> allocate_image(std::uint32_t width, std::uint32_t height,
                                                 PixelType type, const DecodeLimits& limits);

// Conversions: alpha dropped for RGB8 (not composited), added opaque for RGBA8; 16-bit samples
// reduced by rounding, float clamped to [0, 1]. The colour profile goes with the samples.
Image to_rgb8(const Image& src);
Image to_rgba8(const Image& src);
// Row y of `src` as to_rgb8 gives it, into width * 3 bytes.
void row_to_rgb8(const Image& src, std::uint32_t y, std::uint8_t* out);

using Bytes = std::span<const std::uint8_t>;

}  // namespace vistelo::image_core
