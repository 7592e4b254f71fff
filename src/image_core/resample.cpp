/*
 * Resamples 8-bit RGB or RGBA pictures through a source window in two passes, first across each
 * source row and then down the filtered rows. resample copies when there is nothing to filter and
 * otherwise drives a RowResampler, which can also be fed directly: create it, push the rows from
 * first_row to last_row in ascending order, then call finish once. Kernels for both directions are
 * worked out up front, and RGBA stays premultiplied between filter_row and finish_row. Separate
 * helpers choose a centre square, fit a size into a box and turn a picture.
 */
#include "src/image_core/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace vistelo::image_core {
namespace {

// Taps of one output sample: weights over source indices [first, first + weights.size()).
struct Taps {
    std::int64_t first = 0;
    std::uint32_t offset = 0;  // into the shared weight array
    std::uint32_t count = 0;
};

// The weights of one direction for all output samples, stored end to end, with each Taps naming
// its own stretch. min_index and max_index span the source samples in use, and RowResampler takes
// its row range from them.
struct Kernel {
    std::vector<Taps> taps;
    std::vector<float> weights;
    std::int64_t min_index = 0, max_index = -1;
};

// Triangle filter of support 1, widened by the reduction factor; taps outside the source are
// dropped and the rest renormalised, so edges keep their brightness.
Kernel make_kernel(double start, double length, std::uint32_t out, std::uint32_t src_len) {
    Kernel k;
    k.taps.resize(out);
    const double scale = length / out;
    // When enlarging, scale is below 1 and the support stays at 1, which is linear interpolation.
    // When reducing, it grows with scale so that each source sample under the output sample is
    // counted.
    const double support = std::max(1.0, scale);
    k.min_index = src_len;
    for (std::uint32_t i = 0; i < out; ++i) {
        // The halves put samples at pixel centres. With 8 source samples, 4 outputs and start 0,
        // scale is 2 and the first centre is 1. lo comes to -1 and is clamped to 0, hi is 2, and
        // the weights are 0.75, 0.75 and 0.25. Divided by their sum of 1.75 they become about
        // 0.43, 0.43 and 0.14.
        const double centre = start + (i + 0.5) * scale;
        std::int64_t lo = static_cast<std::int64_t>(std::ceil(centre - support - 0.5));
        std::int64_t hi = static_cast<std::int64_t>(std::floor(centre + support - 0.5));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, std::int64_t{src_len} - 1);
        Taps t;
        t.offset = static_cast<std::uint32_t>(k.weights.size());
        double sum = 0;
        std::int64_t first = -1;
        for (std::int64_t j = lo; j <= hi; ++j) {
            double wgt = 1.0 - std::abs(j + 0.5 - centre) / support;
            if (wgt <= 0) {
                if (first < 0) continue;  // leading zero taps
                wgt = 0;
            }
            if (first < 0) first = j;
            k.weights.push_back(static_cast<float>(wgt));
            sum += wgt;
        }
        // With 10 source samples and a centre of 12.3 no tap is left, so sample 9 is taken with
        // weight 1.
        if (first < 0 || sum <= 0) {
            // The window lies outside the image: repeat the nearest edge sample.
            first = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre)), 0, std::int64_t{src_len} - 1);
            // Drops whatever this sample has pushed, so that its single weight sits at t.offset.
            k.weights.resize(t.offset);
            k.weights.push_back(1.0f);
            sum = 1;
        }
        t.first = first;
        t.count = static_cast<std::uint32_t>(k.weights.size() - t.offset);
        // Trailing zero weights cost work and add nothing.
        while (t.count > 1 && k.weights[t.offset + t.count - 1] == 0.0f) --t.count;
        // Only zero weights were trimmed, so sum still matches what is left and the weights add up
        // to 1 apart from rounding.
        for (std::uint32_t j = 0; j < t.count; ++j) k.weights[t.offset + j] = static_cast<float>(k.weights[t.offset + j] / sum);
        // Cuts the trimmed zeros off the shared array, so the next sample's offset follows
        // directly.
        k.weights.resize(t.offset + t.count);
        k.min_index = std::min(k.min_index, t.first);
        k.max_index = std::max<std::int64_t>(k.max_index, t.first + t.count - 1);
        k.taps[i] = t;
    }
    return k;
}

// Built on first use and shared by all threads; C++ makes the initialisation of a local static
// happen once.
const std::array<float, 256>& byte_to_float() {
    static const auto lut = [] {
        std::array<float, 256> t{};
        for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<float>(i);
        return t;
    }();
    return lut;
}

// Horizontal pass of one source row, premultiplying alpha.
template <unsigned C>
void filter_row(const std::uint8_t* s, const Kernel& kx, float* d) {
    const auto& lut = byte_to_float();
    const std::size_t ow = kx.taps.size();
    for (std::size_t x = 0; x < ow; ++x) {
        const Taps& t = kx.taps[x];
        const float* w = kx.weights.data() + t.offset;
        const std::uint8_t* p = s + static_cast<std::size_t>(t.first) * C;
        float acc[C] = {};
        for (std::uint32_t j = 0; j < t.count; ++j, p += C) {
            if constexpr (C == 4) {
                // Colour is weighted by alpha so that hidden colours don't bleed into visible
                // ones. Opaque white and fully transparent black in equal parts give alpha 127.5
                // and a colour sum of 255 * 127.5; finish_row divides that back to 255 and rounds
                // alpha to 128.
                const float a = lut[p[3]] * w[j];
                acc[0] += lut[p[0]] * a;
                acc[1] += lut[p[1]] * a;
                acc[2] += lut[p[2]] * a;
                acc[3] += a;
            } else {
                for (unsigned c = 0; c < C; ++c) acc[c] += lut[p[c]] * w[j];
            }
        }
        for (unsigned c = 0; c < C; ++c) d[x * C + c] = acc[c];
    }
}

// One output row of the vertical pass: its taps' filtered rows (null for a row never pushed,
// which counts as black), then unpremultiplied and rounded.
template <unsigned C>
void finish_row(const Taps& t, const float* weights, const std::function<const float*(std::int64_t)>& row_of,
                std::vector<float>& acc, std::uint8_t* d) {
    const std::size_t ow = acc.size() / C;
    auto to8 = [](float v) {
        // Adding a half before the cast rounds to nearest, and the range test keeps the cast
        // within a byte.
        v = v + 0.5f;
        return static_cast<std::uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
    };
    // acc is shared by all output rows, so it must be cleared for each one.
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint32_t j = 0; j < t.count; ++j) {
        const float* s = row_of(t.first + j);
        // The weights aren't rescaled for a missing row, so the result turns darker, and for RGBA
        // more transparent.
        if (s == nullptr) continue;
        const float wj = weights[j];
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += s[i] * wj;
    }
    for (std::size_t x = 0; x < ow; ++x) {
        const float* a = acc.data() + x * C;
        if constexpr (C == 4) {
            const float alpha = a[3];
            // Nothing visible contributed, so there is no colour to recover and the division below
            // would be by zero.
            if (alpha <= 0.0f) {
                d[x * 4] = d[x * 4 + 1] = d[x * 4 + 2] = d[x * 4 + 3] = 0;
                continue;
            }
            const float inv = 1.0f / alpha;
            d[x * 4] = to8(a[0] * inv);
            d[x * 4 + 1] = to8(a[1] * inv);
            d[x * 4 + 2] = to8(a[2] * inv);
            d[x * 4 + 3] = to8(alpha);
        } else {
            for (unsigned c = 0; c < C; ++c) d[x * C + c] = to8(a[c]);
        }
    }
}

bool is_integer(double v) { return v == std::floor(v); }

std::expected<void, std::string> check_request(std::uint32_t src_width, std::uint32_t src_height, PixelType type,
                                               const Window& win, std::uint32_t ow, std::uint32_t oh) {
    if (type != PixelType::Rgb8 && type != PixelType::Rgba8)
        return std::unexpected("resample: only 8-bit RGB and RGBA images are supported");
    if (src_width == 0 || src_height == 0) return std::unexpected("resample: empty source image");
    if (ow == 0 || oh == 0) return std::unexpected("resample: output size must be greater than zero");
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(win.width > 0) || !(win.height > 0) || !std::isfinite(win.left) || !std::isfinite(win.top) ||
        !std::isfinite(win.width) || !std::isfinite(win.height))
        return std::unexpected("resample: invalid source window");
    return {};
}

}  // namespace

// For 1000 x 600 this gives left 200, top 0 and side 600. An odd difference leaves a half-pixel
// offset, which resample then filters instead of copying.
Window centre_square(std::uint32_t width, std::uint32_t height) {
    const double side = std::min(width, height);
    return Window{std::max((width - side) * 0.5, 0.0), std::max((height - side) * 0.5, 0.0), side, side};
}

std::expected<Image, std::string> resample(const Image& src, const Window& win, std::uint32_t ow, std::uint32_t oh) {
    if (auto ok = check_request(src.width, src.height, src.type, win, ow, oh); !ok) return std::unexpected(ok.error());
    // Dimensions alone don't prove that the pixels are there; the row reads below rely on this
    // test.
    if (src.pixels.size() < src.stride() * src.height) return std::unexpected("resample: empty source image");
    const unsigned ch = channel_count(src.type);
    // Equal size, a whole-number origin and a window inside the source make each output pixel
    // exactly one source pixel. The copy also keeps the colour of fully transparent pixels, which
    // the filter path sets to zero.
    if (is_integer(win.left) && is_integer(win.top) && win.width == ow && win.height == oh && win.left >= 0 &&
        win.top >= 0 && win.left + ow <= src.width && win.top + oh <= src.height) {
        // Copy-through: nothing to filter.
        auto out = allocate_image(ow, oh, src.type, DecodeLimits{.budget = nullptr});
        if (!out) return std::unexpected("resample: " + out.error());
        for (std::uint32_t y = 0; y < oh; ++y)
            std::memcpy(out->row(y), src.row(static_cast<std::uint32_t>(win.top) + y) + static_cast<std::size_t>(win.left) * ch,
                        out->stride());
        return out;
    }
    auto streamed = RowResampler::create(src.width, src.height, src.type, win, ow, oh);
    if (!streamed) return std::unexpected(streamed.error());
    // Only rows that carry weight are visited, so a small window in a tall picture doesn't filter
    // the rest.
    for (std::uint32_t y = streamed->first_row(); y <= streamed->last_row(); ++y) streamed->push_row(y, src.row(y));
    return std::move(*streamed).finish();
}

// The filtered rows live in a ring as tall as the most rows one output row takes, and each
// output row is made as soon as its last row is in: a picture of any height costs a few rows.
struct RowResampler::Impl {
    Kernel kx, ky;
    unsigned channels = 3;
    std::size_t ring_rows = 1;
    std::vector<float> ring;
    std::vector<std::int64_t> ring_source;  // the source row each ring slot holds; -1 for none
    // The sums of one output row. Its length, output width times channels, is also the length of
    // one ring slot.
    std::vector<float> acc;
    std::uint32_t next_out = 0;  // the first output row not made yet
    Image out;

    const float* row_of(std::int64_t y) const {
        // With 4 slots, rows 5 to 8 sit in slots 1, 2, 3 and 0, and row 9 replaces row 5. The
        // source number tells whether the slot still holds the row asked for or another one.
        const std::size_t slot = static_cast<std::size_t>(y) % ring_rows;
        return ring_source[slot] == y ? ring.data() + slot * acc.size() : nullptr;
    }
    // Makes the output rows whose taps all lie at or above source row `last`.
    void make_rows_through(std::int64_t last) {
        const std::function<const float*(std::int64_t)> rows = [this](std::int64_t y) { return row_of(y); };
        for (; next_out < out.height; ++next_out) {
            const Taps& t = ky.taps[next_out];
            // Output rows are made strictly in order, so one that waits for a later source row
            // holds back those below it.
            if (t.first + std::int64_t{t.count} - 1 > last) break;
            const float* w = ky.weights.data() + t.offset;
            if (channels == 4) finish_row<4>(t, w, rows, acc, out.row(next_out));
            else finish_row<3>(t, w, rows, acc, out.row(next_out));
        }
    }
};

RowResampler::RowResampler() : impl_(std::make_unique<Impl>()) {}
// The destructor and moves are defined here because unique_ptr needs the complete Impl to destroy
// it. A resampler that has been moved from has no Impl and must not be called.
RowResampler::~RowResampler() = default;
RowResampler::RowResampler(RowResampler&&) noexcept = default;
RowResampler& RowResampler::operator=(RowResampler&&) noexcept = default;

// Checks the request and allocates the output before any kernel is built, so a refused size costs
// little. All buffers get their final size here, and push_row allocates no pixel memory.
std::expected<RowResampler, std::string> RowResampler::create(std::uint32_t src_width, std::uint32_t src_height,
                                                              PixelType type, const Window& win,
                                                              std::uint32_t ow, std::uint32_t oh) {
    if (auto ok = check_request(src_width, src_height, type, win, ow, oh); !ok) return std::unexpected(ok.error());
    auto out = allocate_image(ow, oh, type, DecodeLimits{.budget = nullptr});
    if (!out) return std::unexpected("resample: " + out.error());
    RowResampler r;
    r.impl_->kx = make_kernel(win.left, win.width, ow, src_width);
    r.impl_->ky = make_kernel(win.top, win.height, oh, src_height);
    r.impl_->channels = channel_count(type);
    // The ring must hold all the rows one output row takes. With fewer slots, a row would
    // overwrite another that the same output row still needs.
    for (const Taps& t : r.impl_->ky.taps) r.impl_->ring_rows = std::max<std::size_t>(r.impl_->ring_rows, t.count);
    r.impl_->acc.resize(std::size_t{ow} * r.impl_->channels);
    r.impl_->ring.resize(r.impl_->ring_rows * r.impl_->acc.size());
    // No row has the number -1, so an unfilled slot reads as missing.
    r.impl_->ring_source.assign(r.impl_->ring_rows, -1);
    r.impl_->out = std::move(*out);
    return r;
}

std::uint32_t RowResampler::first_row() const { return static_cast<std::uint32_t>(impl_->ky.min_index); }
std::uint32_t RowResampler::last_row() const { return static_cast<std::uint32_t>(impl_->ky.max_index); }

// Rows must come in ascending order: output rows already made aren't made again, and a late row
// could displace one that is still needed.
void RowResampler::push_row(std::uint32_t y, const std::uint8_t* pixels) {
    // Rows outside the range carry no weight, so a caller may push each row it decodes without
    // checking.
    if (y < first_row() || y > last_row()) return;
    Impl& m = *impl_;
    // Must run before the slot is overwritten. Once the output rows ending at or before y - 1 are
    // made, those left reach at least to row y and span at most ring_rows rows, so none needs row
    // y - ring_rows, the one this slot may still hold.
    m.make_rows_through(std::int64_t{y} - 1);  // rows that skipped ahead count the gap as black
    const std::size_t slot = y % m.ring_rows;
    float* d = m.ring.data() + slot * m.acc.size();
    if (m.channels == 4) filter_row<4>(pixels, m.kx, d);
    else filter_row<3>(pixels, m.kx, d);
    // Set together with the slot's contents, as row_of would otherwise return the new pixels under
    // the old row's number.
    m.ring_source[slot] = y;
    m.make_rows_through(y);
}

Image RowResampler::finish() && {
    // No row number exceeds this limit, so all the remaining output rows are made, with rows that
    // never arrived counted as black. The image is then moved out, which is why finish can be
    // called only once.
    impl_->make_rows_through(std::numeric_limits<std::int64_t>::max());
    return std::move(impl_->out);
}

// Never enlarges. 1000 x 333 into 100 x 100 has scale 0.1 and gives 100 x 34, as 33.3 is rounded
// up. A side never falls below 1 when the picture is reduced.
Size fit_into(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height) {
    if (width <= box_width && height <= box_height) return {width, height};
    const double s = std::min(double(box_width) / width, double(box_height) / height);
    // The slack keeps a side that fits the box exactly from rounding up past it.
    auto side = [s](std::uint32_t n) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(n * s - 1e-6)));
    };
    return {side(width), side(height)};
}

Image apply_orientation(const Image& src, int o) {
    // Orientation 1 and values outside the EXIF range leave the picture as it is.
    if (o < 2 || o > 8) return src;
    // Orientations 5 to 8 exchange rows and columns, so width and height change places.
    const bool swap = o >= 5;
    // The turned copy keeps the source's place in the decode budget.
    Image out{swap ? src.height : src.width, swap ? src.width : src.height, src.type, {}, src.lease};
    // Turning only moves pixels, so the byte count stays the same. The offsets below take rows as
    // packed, with no padding between them.
    out.pixels.resize(src.pixels.size());
    const std::size_t bpp = bytes_per_pixel(src.type);
    const std::uint32_t W = src.width, H = src.height;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint32_t dx, dy;
            // Works out where source pixel (x, y) goes. For orientation 6 and a 3 x 2 source, the
            // output is 2 x 3 and pixel (0, 0) lands at dx 1, dy 0, the top right corner.
            switch (o) {
                case 2: dx = W - 1 - x; dy = y; break;          // mirror
                case 3: dx = W - 1 - x; dy = H - 1 - y; break;  // 180
                case 4: dx = x; dy = H - 1 - y; break;          // flip
                case 5: dx = y; dy = x; break;                  // transpose
                case 6: dx = H - 1 - y; dy = x; break;          // 90 clockwise
                case 7: dx = H - 1 - y; dy = W - 1 - x; break;  // transverse
                default: dx = y; dy = W - 1 - x; break;         // 8: 90 anticlockwise
            }
            std::memcpy(out.pixels.data() + (std::size_t{dy} * out.width + dx) * bpp,
                        src.pixels.data() + (std::size_t{y} * W + x) * bpp, bpp);
        }
    }
    return out;
}

}  // namespace vistelo::image_core
