/*
 * Compares two pictures of any size by bringing both to one common size and measuring how far
 * their RGB bytes differ. normalize_compare_pair picks the size with compare_size and runs
 * normalize_image for each picture. That cuts a centred window with compare_window and resamples
 * it, in parallel bands when the source is large. The two RGBA8 buffers then go to compute_rms.
 * Nothing is kept between calls, and threads started here have finished before the call returns.
 */
#include "src/image_core/compare/compare.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <future>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace vistelo::image_core::compare {
namespace {

// Areas over 32 bits are clipped: 70000 x 70000 gives 4294967295. Two such pictures count as equal
// in compare_size, which then takes the first.
std::uint32_t saturating_area(Size s) {
    const std::uint64_t a = std::uint64_t{s.width} * s.height;
    return a > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(a);
}

std::uint32_t scaled_edge(std::uint32_t edge, double s) {
    double v = std::clamp(edge * s, 0.0, 4294967295.0);
    const auto t = static_cast<std::uint32_t>(v);
    return std::max<std::uint32_t>(t, 1);
}

}  // namespace

std::optional<Size> compare_size(Size a, Size b) {
    const std::uint32_t area_a = saturating_area(a), area_b = saturating_area(b);
    if (area_a == 0 || area_b == 0) return std::nullopt;
    Size s = area_a > area_b ? b : a;
    const std::uint32_t m = std::max(s.width, s.height);
    if (m > kMaxCompareEdge) {
        const double k = static_cast<double>(kMaxCompareEdge) / m;
        s.width = scaled_edge(s.width, k);
        s.height = scaled_edge(s.height, k);
    }
    return s;
}

// A 400 x 300 source with a square target gives left 50, top 0 and 300 x 300. The clamp to 0
// catches a tiny negative offset from rounding. The target must have a height, which
// normalize_image checks before it calls.
Window compare_window(Size source, Size target) {
    const double w = source.width, h = source.height;
    const double t = static_cast<double>(target.width) / static_cast<double>(target.height);
    if (w / h > t) return Window{std::max((w - t * h) * 0.5, 0.0), 0.0, t * h, h};
    return Window{0.0, std::max((h - w / t) * 0.5, 0.0), w, w / t};
}

Image normalize_image(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
        Image blank{width, height, PixelType::Rgba8, {}};
        blank.pixels.assign(std::size_t{width} * height * 4, 0);
        return blank;
    }
    // Filled only when a conversion is needed; an RGBA8 source is used in place. It must outlive
    // the worker threads, which read it through rgba.
    Image converted;
    const Image* rgba = &image;
    if (image.type != PixelType::Rgba8) {
        converted = to_rgba8(image);
        rgba = &converted;
    }
    const Window win = compare_window({image.width, image.height}, {width, height});
    // Output rows are resampled in bands of 32 by a few threads: a band's window is the same
    // rows of the source window, so its taps are the whole image's, and small bands keep each
    // thread's scratch memory small and reused.
    constexpr std::uint32_t kBand = 32;
    // Rounded up, so a height of 100 gives 4 bands, the last with 4 rows.
    const std::uint32_t bands = (height + kBand - 1) / kBand;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // Uses about half the hardware threads, and no more than there are bands to hand out.
    const unsigned workers = std::min<unsigned>(std::max(1u, hw / 2), bands);
    if (workers == 1 || std::uint64_t{image.width} * image.height < 1000000) {
        auto out = resample(*rgba, win, width, height);
        // Both buffers are RGBA8 of consistent sizes, so the resampler has nothing to refuse.
        assert(out.has_value());
        return std::move(*out);
    }
    Image out{width, height, PixelType::Rgba8, {}};
    out.pixels.resize(std::size_t{width} * height * 4);
    // Source rows per output row. A window 3200 high and 1600 output rows give 2, so band 1 makes
    // output rows 32 to 63 from the 64 source rows that start at win.top + 64.
    const double scale = win.height / height;
    std::atomic<std::uint32_t> next{0};
    auto work = [&] {
        // The counter gives each band to exactly one thread. Bands cover separate rows of out, so
        // the copies need no lock.
        for (std::uint32_t i; (i = next.fetch_add(1)) < bands;) {
            const std::uint32_t y0 = i * kBand, y1 = std::min(height, y0 + kBand);
            const Window band{win.left, win.top + y0 * scale, win.width, (y1 - y0) * scale};
            auto part = resample(*rgba, band, width, y1 - y0);
            assert(part.has_value());
            std::memcpy(out.row(y0), part->pixels.data(), part->pixels.size());
        }
    };
    std::vector<std::future<void>> jobs;
    // Starts at 1 because the calling thread is a worker too.
    for (unsigned t = 1; t < workers; ++t) jobs.push_back(std::async(std::launch::async, work));
    work();
    // Waits for the bands still in progress and passes on an exception from a worker.
    for (auto& j : jobs) j.get();
    return out;
}

std::optional<NormalizedImages> normalize_compare_pair(const Image& a, const Image& b) {
    const auto size = compare_size({a.width, a.height}, {b.width, b.height});
    if (!size) return std::nullopt;
    NormalizedImages out;
    out.width = size->width;
    out.height = size->height;
    // The lambda holds references to b and size. Both outlive it: get() waits below, and if the
    // first half throws, the future's destructor waits instead.
    auto second = std::async(std::launch::async, [&] { return normalize_image(b, size->width, size->height); });
    out.a = normalize_image(a, size->width, size->height);
    out.b = second.get();
    return out;
}

Rms compute_rms(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width,
                std::uint32_t height) {
    const std::uint64_t area = std::uint64_t{width} * height;
    // With nothing to compare the pair counts as wholly different.
    if (area == 0) return {0.0, 1.0};
    assert(a.size() == b.size() && a.size() >= area * 4);
    // 1600 x 1200 is 1920000 pixels; divided by 180000 that is about 10.7, whose root is 3.27, so
    // the step is 3. Below 720000 pixels the step is 1 and each pixel counts.
    const double root = std::floor(std::sqrt(static_cast<double>(area) / 180000.0));
    const std::uint64_t step =
        std::max<std::uint64_t>(1, root >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                   : static_cast<std::uint64_t>(root));
    // Squares of byte differences are integers and the sum stays far below 2^53, so an exact
    // integer sum equals the double sum taken sample by sample.
    std::uint64_t sum = 0, n = 0;
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint64_t y = 0; y < height; y += step) {
        const std::uint8_t* pa = a.data() + y * stride;
        const std::uint8_t* pb = b.data() + y * stride;
        std::uint64_t row = 0;
        if (step == 1) {
            for (std::size_t i = 0; i < stride; i += 4) {
                const int dr = pa[i] - pb[i], dg = pa[i + 1] - pb[i + 1], db = pa[i + 2] - pb[i + 2];
                row += static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
            }
            n += width;
        } else {
            for (std::uint64_t x = 0; x < width; x += step) {
                const std::size_t i = x * 4;
                const int dr = pa[i] - pb[i], dg = pa[i + 1] - pb[i + 1], db = pa[i + 2] - pb[i + 2];
                row += static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
                ++n;
            }
        }
        sum += row;
    }
    if (n == 0) return {0.0, 1.0};
    // n counts pixels, so 3n is the number of channel values. If each channel differs by 51, the
    // mean square is 2601, its root is 51, rms is 0.2 and similarity is 0.8.
    const double rms = std::sqrt(static_cast<double>(sum) / (3.0 * static_cast<double>(n))) / 255.0;
    return {std::max(1.0 - rms, 0.0), rms};
}

}  // namespace vistelo::image_core::compare
