/*
 * Gives the codecs their common ground: size and memory checks before a pixel buffer exists,
 * conversions between sample layouts, and the return of freed memory to the system. A new image
 * passes the limit check, then takes its share of the budget, and only then gets its pixels.
 * Conversions copy 8-bit RGB and RGBA directly and send other layouts through one per-pixel
 * reader. Freed buffers are reported to a shared counter, which a background thread watches once
 * return_freed_pixels() has started it.
 */
#include "src/image_core/codecs/image.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vistelo::image_core {

namespace {

// Compared with a byte count, so this is 1 MiB: a 700x500 RGB buffer (1,050,000 bytes) counts as
// large, a 640x480 one (921,600) does not.
constexpr std::size_t kLargePixels = std::size_t{1} << 20;
constexpr auto kQuiet = std::chrono::seconds(1);

// `count` is read and written under `mutex`; `watched` is atomic so that a release can test it
// without taking the lock.
struct FreedPixels {
    std::atomic<bool> watched{false};
    std::mutex mutex;
    std::condition_variable released;
    std::uint64_t count = 0;  // large buffers released so far
};

FreedPixels& freed_pixels() {
    static auto* f = new FreedPixels;  // never destroyed: its thread runs until the process ends
    return *f;
}

}  // namespace

void pixels_freed(std::size_t bytes) noexcept {
    FreedPixels& f = freed_pixels();
    // Small buffers, and every buffer while no thread watches, leave without touching the mutex.
    // Relaxed order is enough, as a release that just misses the flag merely goes uncounted.
    if (bytes < kLargePixels || !f.watched.load(std::memory_order_relaxed)) return;
    {
        // Changed under the lock, or the thread could test the count, miss this change and then
        // sleep through the notification.
        std::lock_guard lock(f.mutex);
        ++f.count;
    }
    f.released.notify_one();
}

void return_freed_pixels() {
    FreedPixels& f = freed_pixels();
    // exchange returns the old value, so only the first of several callers starts a thread.
    if (f.watched.exchange(true)) return;
    std::thread([&f] {
        std::unique_lock lock(f.mutex);
        // The count as of the last trim; equal counts mean there is nothing new to give back.
        std::uint64_t trimmed = 0;
        for (;;) {
            f.released.wait(lock, [&] { return f.count != trimmed; });
            // Each further large release starts the quiet second again, and the inner wait ends
            // when one passes without any. Releases at 0, 0.6 and 1.2 seconds lead to one trim at
            // about 2.2.
            std::uint64_t seen = f.count;
            while (f.released.wait_for(lock, kQuiet, [&] { return f.count != seen; })) seen = f.count;
            trimmed = seen;
            // The trim runs unlocked so that threads freeing buffers need not wait for it. A
            // release during it raises `count` above `trimmed`, and the next wait returns at once.
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    }).detach();
}

unsigned channel_count(PixelType t) {
    switch (t) {
        case PixelType::Gray8: case PixelType::Gray16: return 1;
        case PixelType::GrayAlpha8: case PixelType::GrayAlpha16: return 2;
        case PixelType::Rgb8: case PixelType::Rgb16: case PixelType::RgbF32: return 3;
        case PixelType::Rgba8: case PixelType::Rgba16: case PixelType::RgbaF32: return 4;
    }
    // Reached only by a value outside the enum; a new layout needs its case here and in
    // bytes_per_sample, or its pixels would count as 0 bytes.
    return 0;
}

unsigned bytes_per_sample(PixelType t) {
    switch (t) {
        case PixelType::Gray8: case PixelType::GrayAlpha8: case PixelType::Rgb8: case PixelType::Rgba8:
            return 1;
        case PixelType::Gray16: case PixelType::GrayAlpha16: case PixelType::Rgb16: case PixelType::Rgba16:
            return 2;
        case PixelType::RgbF32: case PixelType::RgbaF32: return 4;
    }
    return 0;
}

bool has_alpha(PixelType t) {
    auto c = channel_count(t);
    return c == 2 || c == 4;
}

// A size exactly at the limit passes: 16384x8192 at 4 bytes is 536,870,912, the default limit, and
// one more row is refused.
std::expected<void, std::string> check_dimensions(std::uint64_t width, std::uint64_t height,
                                                  unsigned bpp, const DecodeLimits& limits) {
    if (width == 0 || height == 0) return std::unexpected("image has zero width or height");
    if (width > UINT32_MAX || height > UINT32_MAX)
        return std::unexpected("image dimensions are too large");
    // Both factors fit in 32 bits and bpp is tiny, so the product cannot overflow 64 bits.
    if (width * height * bpp > limits.max_bytes) {
        return std::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) +
                               " pixels exceeds the decode limit of " +
                               std::to_string(limits.max_bytes) + " bytes");
    }
    return {};
}

std::expected<BudgetLease, std::string> reserve_decode_memory(const DecodeLimits& limits, std::uint64_t bytes) {
    // Without a budget an empty lease is a success, not a failure.
    if (!limits.budget) return BudgetLease{};
    return limits.budget->reserve(bytes);
}

// The budget is asked before the memory is taken, so a refused image allocates no pixels. The
// lease then travels in the image and is held as long as it is.
std::expected<Image, std::string> allocate_image(std::uint32_t width, std::uint32_t height,
                                                 PixelType type, const DecodeLimits& limits) {
    if (auto ok = check_dimensions(width, height, bytes_per_pixel(type), limits); !ok)
        return std::unexpected(ok.error());
    auto lease = reserve_decode_memory(limits, std::uint64_t{width} * height * bytes_per_pixel(type));
    if (!lease) return std::unexpected(lease.error());
    Image img;
    img.lease = std::move(*lease);
    img.width = width;
    img.height = height;
    img.type = type;
    // Grown from empty, so the elements are the zeros calloc gave; the allocator writes none
    // itself.
    img.pixels.resize(std::size_t{width} * height * bytes_per_pixel(type));
    return img;
}

namespace {

// Reads sample `c` of pixel `i` as 8 bits.
template <typename Fn>
void for_each_pixel_rgba8(const Image& src, std::size_t first, std::size_t n, Fn&& emit) {
    // Covers `n` pixels from `first`. `emit` receives the index within the whole image, not within
    // the range.
    const unsigned ch = channel_count(src.type);
    auto get8 = [&](std::size_t i, unsigned c) -> std::uint8_t {
        switch (bytes_per_sample(src.type)) {
            case 1: return src.pixels[i * ch + c];
            case 2: {
                std::uint16_t v;
                // The buffer is plain bytes, so wider samples are copied out rather than read
                // through a cast pointer.
                std::memcpy(&v, src.pixels.data() + (i * ch + c) * 2, 2);
                // Rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 / 65535 = 1, and
                // 65535 gives 255.
                return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
            }
            default: {
                float f;
                std::memcpy(&f, src.pixels.data() + (i * ch + c) * 4, 4);
                // Written as a negation so that NaN, which fails every comparison, becomes 0 too
                // instead of reaching lround.
                if (!(f > 0.0f)) return 0;
                if (f >= 1.0f) return 255;
                return static_cast<std::uint8_t>(std::lround(f * 255.0f));
            }
        }
    };
    for (std::size_t i = first; i < first + n; ++i) {
        std::uint8_t r, g, b, a = 255;
        // Grey fills all three colours, and layouts without alpha keep the opaque 255 set above.
        if (ch <= 2) {
            r = g = b = get8(i, 0);
            if (ch == 2) a = get8(i, 1);
        } else {
            r = get8(i, 0);
            g = get8(i, 1);
            b = get8(i, 2);
            if (ch == 4) a = get8(i, 3);
        }
        emit(i, r, g, b, a);
    }
}

}  // namespace

Image to_rgb8(const Image& src) {
    // The result shares the source's lease and profile: the values are still in the source's
    // colour space, and no more budget is asked for.
    Image out{src.width, src.height, PixelType::Rgb8, {}, src.lease, src.icc};
    if (src.type == PixelType::Rgb8) {
        out.pixels = src.pixels;
        return out;
    }
    out.pixels.resize(std::size_t{src.width} * src.height * 3);
    std::uint8_t* d = out.pixels.data();
    // The common 8-bit case is copied straight, sparing the layout switch for every sample.
    if (src.type == PixelType::Rgba8) {
        const std::uint8_t* s = src.pixels.data();
        const std::size_t n = std::size_t{src.width} * src.height;
        for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        return out;
    }
    for_each_pixel_rgba8(src, 0, std::size_t{src.width} * src.height,
                         [&](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
        d[i * 3] = r;
        d[i * 3 + 1] = g;
        d[i * 3 + 2] = b;
    });
    return out;
}

Image to_rgba8(const Image& src) {
    Image out{src.width, src.height, PixelType::Rgba8, {}, src.lease, src.icc};
    if (src.type == PixelType::Rgba8) {
        out.pixels = src.pixels;
        return out;
    }
    out.pixels.resize(std::size_t{src.width} * src.height * 4);
    std::uint8_t* d = out.pixels.data();
    // As in to_rgb8, a direct loop for the common case; the added alpha is opaque.
    if (src.type == PixelType::Rgb8) {
        const std::uint8_t* s = src.pixels.data();
        const std::size_t n = std::size_t{src.width} * src.height;
        for (std::size_t i = 0; i < n; ++i, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
        return out;
    }
    for_each_pixel_rgba8(src, 0, std::size_t{src.width} * src.height,
                         [&](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        d[i * 4] = r;
        d[i * 4 + 1] = g;
        d[i * 4 + 2] = b;
        d[i * 4 + 3] = a;
    });
    return out;
}

void row_to_rgb8(const Image& src, std::uint32_t y, std::uint8_t* out) {
    if (src.type == PixelType::Rgb8) {
        std::memcpy(out, src.row(y), src.stride());
        return;
    }
    // Pixel indices run over the whole image, so the row's start is taken off again when writing:
    // for y = 2 and a width of 100, pixel 200 goes to the start of `out`.
    const std::size_t first = std::size_t{y} * src.width;
    for_each_pixel_rgba8(src, first, src.width,
                         [&](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
        std::uint8_t* d = out + (i - first) * 3;
        d[0] = r;
        d[1] = g;
        d[2] = b;
    });
}

}  // namespace vistelo::image_core
