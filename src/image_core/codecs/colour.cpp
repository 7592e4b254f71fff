/*
 * Decoded samples are turned into sRGB with Little CMS. srgb_transform and cmyk_to_srgb look up a
 * ColourTransform in a process-wide cache keyed by profile bytes and lcms pixel format, and build
 * makes one on a miss. convert_pixels and convert_cmyk_row then apply it, while convert_to_srgb
 * does lookup and conversion for a whole image, in bands. A null transform means there is nothing
 * to apply, so it must be tested before use. Two helpers produce profile bytes instead, from JPEG
 * segments or from chromaticities.
 */
#include "src/image_core/codecs/colour.hpp"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vistelo::image_core {

std::string join_jpeg_icc_parts(std::span<const std::string_view> app2_payloads) {
    // The length is given because the literal holds a zero byte, where a plain string_view would
    // stop at 11 characters.
    constexpr std::string_view header{"ICC_PROFILE\0", 12};
    std::map<unsigned, std::string_view> parts;
    unsigned count = 0;
    for (std::string_view payload : app2_payloads) {
        // 14 is the 12-byte header plus the part number and the part count.
        if (payload.size() < 14 || payload.substr(0, 12) != header) continue;
        const unsigned seq = static_cast<unsigned char>(payload[12]);
        const unsigned n = static_cast<unsigned char>(payload[13]);
        // The first part fixes the count and later ones must agree with it. Segments numbered 2/3,
        // 1/3, 3/3 are fine in that order; a second 1/3 or a 1/4 gives up on the whole profile.
        if (seq == 0 || seq > n || (count != 0 && n != count) || parts.contains(seq)) return {};
        count = n;
        parts[seq] = payload.substr(14);
    }
    // Keys are distinct and lie within 1 to count, so an equal size proves that no part is
    // missing.
    if (count == 0 || parts.size() != count) return {};
    std::string joined;
    for (const auto& [seq, part] : parts) joined += part;
    return joined;
}

// One lcms transform, or for grey profiles a table of the grey curve (8- or 16-bit input).
class ColourTransform {
public:
    // Null for a grey profile, which fills `grey` instead; convert_pixels chooses between the two
    // by this handle.
    cmsHTRANSFORM handle = nullptr;
    std::vector<std::uint16_t> grey;
    // Set by build when the conversion changes nothing; srgb_transform then hands out null.
    bool identity = false;
    ColourTransform() = default;
    ColourTransform(const ColourTransform&) = delete;
    ColourTransform& operator=(const ColourTransform&) = delete;
    ~ColourTransform() {
        if (handle) cmsDeleteTransform(handle);
    }
};

namespace {

using TransformPtr = std::shared_ptr<const ColourTransform>;

// Discards lcms's error text; failures still show as null handles.
void silent(cmsContext, cmsUInt32Number, const char*) {}

struct Profile {
    cmsHPROFILE h = nullptr;
    explicit Profile(cmsHPROFILE p) : h(p) {}
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    ~Profile() {
        if (h) cmsCloseProfile(h);
    }
};

struct Curve {
    cmsToneCurve* c = nullptr;
    explicit Curve(cmsToneCurve* p) : c(p) {}
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;
    ~Curve() {
        if (c) cmsFreeToneCurve(c);
    }
};

// The sRGB transfer curve as lcms's parametric type 4.
cmsToneCurve* srgb_curve() {
    // In lcms's order g, a, b, c, d: (a*x + b)^g from d upwards, c*x below it. At x = 1 this is
    // (1/1.055 + 0.055/1.055)^2.4 = 1.
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;

// A 64-bit FNV-1a hash. It only narrows the search: TransformCache::find still compares the bytes.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& b) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t c : b) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// What a transform is made for: `kind` is the lcms input format (grey tables use TYPE_GRAY_8
// or TYPE_GRAY_16, CMYK the CMYK format).
TransformPtr build(const std::vector<std::uint8_t>& bytes, cmsUInt32Number kind) {
    Profile in(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!in.h) return nullptr;
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.h);
    auto t = std::make_shared<ColourTransform>();
    const unsigned kind_space = T_COLORSPACE(kind);
    if (kind_space == PT_GRAY) {
        // A colour profile ends here as null, which sends srgb_transform on to ask for the RGB
        // format.
        if (space != cmsSigGrayData) return nullptr;
        Curve curve(srgb_curve());
        Profile out(curve.c ? cmsCreateGrayProfile(cmsD50_xyY(), curve.c) : nullptr);
        if (!out.h) return nullptr;
        const bool wide = T_BYTES(kind) == 2;
        // Needed only to fill the table, and freed on return. t->handle stays null, so
        // convert_pixels takes the table path.
        ColourTransform tmp;
        tmp.handle = cmsCreateTransform(in.h, kind, out.h, kind, kIntent, 0);
        if (!tmp.handle) return nullptr;
        // One entry per possible sample value, so a lookup needs no range check.
        const std::size_t n = wide ? 65536 : 256;
        t->grey.resize(n);
        if (wide) {
            std::vector<std::uint16_t> ramp(n);
            for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<std::uint16_t>(i);
            cmsDoTransform(tmp.handle, ramp.data(), t->grey.data(), static_cast<cmsUInt32Number>(n));
        } else {
            std::uint8_t ramp[256], out8[256];
            for (int i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint8_t>(i);
            cmsDoTransform(tmp.handle, ramp, out8, 256);
            // 8-bit results are widened only for storage; they stay within 0 to 255, so apply_grey
            // can narrow them again without loss.
            for (int i = 0; i < 256; ++i) t->grey[static_cast<std::size_t>(i)] = out8[i];
        }
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) same = t->grey[i] == i;
        t->identity = same;
        return t;
    }
    if (kind_space == PT_CMYK) {
        if (space != cmsSigCmykData) return nullptr;
        Profile out(cmsCreate_sRGBProfile());
        // Four bytes go in and three come out per pixel, so this transform needs separate buffers,
        // unlike the RGB ones.
        t->handle = cmsCreateTransform(in.h, kind, out.h, TYPE_RGB_8, kIntent, 0);
        return t->handle ? t : nullptr;
    }
    if (space != cmsSigRgbData) return nullptr;
    Profile out(cmsCreate_sRGBProfile());
    // The same format on both sides is what lets convert_pixels work in place. Without the
    // copy-alpha flag lcms leaves the extra channel unwritten, so alpha survives.
    t->handle = cmsCreateTransform(in.h, kind, out.h, kind, kIntent, 0);
    if (!t->handle) return nullptr;
    // A profile that is sRGB already (many files carry one) is not applied at all: it maps a
    // grid of 8-bit colours and every grey to themselves.
    ColourTransform probe;
    // The probe is 8-bit whatever `kind` is, so 16-bit and float samples also go unconverted when
    // the profile matches sRGB to 8-bit precision. If it cannot be made, identity stays false and
    // the profile is applied.
    probe.handle = cmsCreateTransform(in.h, TYPE_RGB_8, out.h, TYPE_RGB_8, kIntent, 0);
    if (probe.handle) {
        std::vector<std::uint8_t> grid;
        // Steps of 17 reach both 0 and 255 in 16 values, giving 4096 colours; the 256 greys
        // follow.
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 17)
                    grid.insert(grid.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
        for (int v = 0; v < 256; ++v) grid.insert(grid.end(), 3, static_cast<std::uint8_t>(v));
        std::vector<std::uint8_t> mapped(grid.size());
        cmsDoTransform(probe.handle, grid.data(), mapped.data(), static_cast<cmsUInt32Number>(grid.size() / 3));
        t->identity = mapped == grid;
    }
    return t;
}

// One transform per distinct profile and pixel layout, shared by every thread: building one
// costs far more than converting a thumbnail. A broken profile is remembered as null. The few
// most recent profiles are kept (with their bytes, to tell profiles of equal hash apart).
class TransformCache {
public:
    // `profile` must not be null. The lock is not held while building, so other lookups go on
    // meanwhile; two threads may build the same transform, and the second search makes the later
    // one drop its copy.
    TransformPtr get(const IccProfile& profile, cmsUInt32Number kind) {
        const std::uint64_t hash = fnv1a(*profile);
        {
            std::lock_guard lock(mutex_);
            if (auto* e = find(hash, *profile, kind)) return e->transform;
        }
        TransformPtr t = build(*profile, kind);
        std::lock_guard lock(mutex_);
        if (auto* e = find(hash, *profile, kind)) return e->transform;  // another thread was first
        // The front entry is the oldest inserted, as a hit does not move an entry. Callers still
        // holding its transform keep it alive through their shared_ptr.
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
        entries_.push_back({hash, kind, profile, t});
        return t;
    }

private:
    struct Entry {
        std::uint64_t hash;
        cmsUInt32Number kind;
        IccProfile bytes;
        TransformPtr transform;
    };
    // Counts entries, not profiles: an RGB profile on 8-bit samples takes two, a null for the grey
    // attempt and the real transform.
    static constexpr std::size_t kMaxEntries = 16;

    // Call with mutex_ held; the pointer is good only until entries_ changes. Equal addresses
    // settle the match without comparing bytes, which is sound because each entry shares ownership
    // of its bytes and the address cannot be reused.
    Entry* find(std::uint64_t hash, const std::vector<std::uint8_t>& bytes, cmsUInt32Number kind) {
        for (auto& e : entries_)
            if (e.hash == hash && e.kind == kind && (e.bytes.get() == &bytes || *e.bytes == bytes)) return &e;
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Created on first use and never destroyed, so threads still running at exit can use it.
TransformCache& cache() {
    static TransformCache* c = [] {
        cmsSetLogErrorHandler(silent);  // broken profiles are expected input, not news
        return new TransformCache();
    }();
    return *c;
}

// 0 stands for a pixel type that has no RGB transform, grey ones included.
cmsUInt32Number lcms_format(PixelType t) {
    switch (t) {
        case PixelType::Rgb8: return TYPE_RGB_8;
        case PixelType::Rgba8: return TYPE_RGBA_8;
        case PixelType::Rgb16: return TYPE_RGB_16;
        case PixelType::Rgba16: return TYPE_RGBA_16;
        case PixelType::RgbF32: return TYPE_RGB_FLT;
        case PixelType::RgbaF32: return TYPE_RGBA_FLT;
        default: return 0;
    }
}

// Large images are converted in bands on a few threads (lcms transforms are thread-safe).
template <typename Fn>
void for_bands(std::size_t pixels, Fn&& fn) {
    constexpr std::size_t kBand = 1 << 18;
    // Rounded up: 600000 pixels make 3 bands, the last of 75712. Zero pixels make none, and `fn`
    // is not called.
    const std::size_t bands = (pixels + kBand - 1) / kBand;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, hw / 2), bands));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add gives each band to one worker, so the ranges never overlap and the pixels need
        // no lock.
        for (std::size_t i; (i = next.fetch_add(1)) < bands;) {
            const std::size_t first = i * kBand;
            fn(first, std::min(kBand, pixels - first));
        }
    };
    std::vector<std::future<void>> jobs;
    // Counting starts at 1 because the calling thread is a worker too; a single band starts no
    // thread.
    for (unsigned w = 1; w < workers; ++w) jobs.push_back(std::async(std::launch::async, work));
    work();
    // The jobs refer to locals of this function, so they must finish before it returns; get also
    // passes on an exception.
    for (auto& j : jobs) j.get();
}

// T must match the sample width the table was built for: 256 entries for 8-bit, 65536 for 16-bit.
template <typename T>
void apply_grey(PixelType type, std::uint8_t* pixels, std::size_t n, const std::vector<std::uint16_t>& lut) {
    const unsigned ch = channel_count(type);
    const unsigned colour = has_alpha(type) ? ch - 1 : ch;
    T* p = reinterpret_cast<T*>(pixels);
    for (std::size_t i = 0; i < n; ++i, p += ch)
        for (unsigned c = 0; c < colour; ++c) p[c] = static_cast<T>(lut[p[c]]);
}

}  // namespace

// Float samples skip the grey table, so a grey profile on them yields null: build refuses it for
// an RGB format.
std::shared_ptr<const ColourTransform> srgb_transform(const IccProfile& profile, PixelType type) {
    if (!profile || profile->empty()) return nullptr;
    const unsigned bytes = bytes_per_sample(type);
    // A grey profile needs a table, an RGB one a transform; which it is shows once it is open,
    // so the grey table is asked for first when the samples could take one.
    if (bytes <= 2) {
        if (TransformPtr grey = cache().get(profile, bytes == 1 ? TYPE_GRAY_8 : TYPE_GRAY_16))
            return grey->identity ? nullptr : grey;
    }
    const cmsUInt32Number format = lcms_format(type);
    if (!format) return nullptr;
    TransformPtr t = cache().get(profile, format);
    return t && !t->identity ? t : nullptr;
}

// `type` must be the one the transform was requested for, since both the lcms format and the table
// size depend on it.
void convert_pixels(const ColourTransform& t, PixelType type, std::uint8_t* pixels, std::size_t n) {
    // In place: input and output pixels have the same size, and alpha is left where it is.
    if (t.handle) cmsDoTransform(t.handle, pixels, pixels, static_cast<cmsUInt32Number>(n));
    else if (bytes_per_sample(type) == 1) apply_grey<std::uint8_t>(type, pixels, n, t.grey);
    else apply_grey<std::uint16_t>(type, pixels, n, t.grey);
}

bool convert_to_srgb(Image& image, const IccProfile& profile) {
    if (image.pixels.empty()) return false;
    const TransformPtr t = srgb_transform(profile, image.type);
    if (!t) return false;
    const std::size_t bpp = bytes_per_pixel(image.type);
    std::uint8_t* base = image.pixels.data();
    for_bands(std::size_t{image.width} * image.height, [&](std::size_t first, std::size_t n) {
        convert_pixels(*t, image.type, base + first * bpp, n);
    });
    return true;
}

// The profile is detached first, so it is gone from the image even when nothing is converted.
bool convert_to_srgb(Image& image) {
    const IccProfile profile = std::move(image.icc);
    image.icc = nullptr;
    return convert_to_srgb(image, profile);
}

IccProfile profile_for_samples(IccProfile profile, bool grey_samples) {
    // The header names the data colour space at byte 16.
    if (!profile || profile->size() < 20) return nullptr;
    // Anything but "GRAY" counts as colour here, CMYK included.
    const bool grey = std::memcmp(profile->data() + 16, "GRAY", 4) == 0;
    return grey == grey_samples ? profile : nullptr;
}

std::shared_ptr<const ColourTransform> cmyk_to_srgb(const IccProfile& profile, bool inverted) {
    if (!profile || profile->empty()) return nullptr;
    // The inversion is part of the lcms format, so both variants of one profile are cached
    // separately.
    return cache().get(profile, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8);
}

// `t` must come from cmyk_to_srgb, as the handle is used unchecked.
void convert_cmyk_row(const ColourTransform& t, const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t n) {
    cmsDoTransform(t.handle, cmyk, rgb, static_cast<cmsUInt32Number>(n));
}

IccProfile rgb_profile_from_code_points(const std::array<double, 8>& xy, int transfer) {
    cache();  // the silent error handler
    cmsToneCurve* c = nullptr;
    switch (transfer) {
        case 1: case 6: case 14: case 15: case 13: c = srgb_curve(); break;  // the 709 family shows as sRGB
        case 4: c = cmsBuildGamma(nullptr, 2.2); break;
        case 5: c = cmsBuildGamma(nullptr, 2.8); break;
        case 8: c = cmsBuildGamma(nullptr, 1.0); break;
        default: return nullptr;
    }
    Curve curve(c);
    if (!curve.c) return nullptr;
    const cmsCIExyYTRIPLE primaries{{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    const cmsCIExyY white{xy[6], xy[7], 1.0};
    // All three channels share one curve, which the Curve owner frees once.
    cmsToneCurve* curves[3] = {curve.c, curve.c, curve.c};
    Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!p.h) return nullptr;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size; the second writes the bytes.
    if (!cmsSaveProfileToMem(p.h, nullptr, &size) || size == 0) return nullptr;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    if (!cmsSaveProfileToMem(p.h, bytes->data(), &size)) return nullptr;
    return bytes;
}

}  // namespace vistelo::image_core
