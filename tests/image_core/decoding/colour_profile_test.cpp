// Embedded colour profiles: thumbnails and the compare engine see the colours the window shows
// (the picture converted to sRGB), and files without a usable profile keep their raw values.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "src/commands/compare_pipeline/compare_engine.hpp"
#include "src/commands/image/rendition.hpp"
#include "src/commands/image/thumbnail.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/compare/compare.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vistelo;
using namespace vistelo::image_core;
using namespace vistelo::testing;

namespace {

using Bytes8 = std::vector<std::uint8_t>;

// One gamma stands for the curve of all three channels. The third number in white and in each
// primary is the Y of an xyY colour, and stays 1.
struct Primaries {
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
    double gamma;
};
// 563/256 is 2.19921875, an exact multiple of 1/256.
const Primaries kAdobe{{0.3127, 0.3290, 1}, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, 563.0 / 256};
// The blue primary's y is almost zero, so this space reaches far outside sRGB and conversions from
// it move samples a long way.
const Primaries kProPhoto{{0.3457, 0.3585, 1}, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, 1.8};

// Takes over the handle: it closes `p`, so the caller must not use or close it afterwards. The
// first call, with a null buffer, just reports the size in `n`; the second fills the buffer.
Bytes8 save(cmsHPROFILE p) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes8 out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

// The three slots share one curve, so it is freed once, and not before the profile has been built
// and saved.
Bytes8 rgb_profile(const Primaries& p) {
    cmsToneCurve* g = cmsBuildGamma(nullptr, p.gamma);
    cmsToneCurve* curves[3] = {g, g, g};
    Bytes8 out = save(cmsCreateRGBProfile(&p.white, &p.rgb, curves));
    cmsFreeToneCurve(g);
    return out;
}

// A gamma of 1.0 makes a linear profile, easy to tell from a file whose profile was ignored: grey
// 60 is 0.235 of full light, which the sRGB curve encodes as about 133.
Bytes8 grey_profile(double gamma) {
    cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
    Bytes8 out = save(cmsCreateGrayProfile(cmsD50_xyY(), g));
    cmsFreeToneCurve(g);
    return out;
}

// What Little CMS makes of `img` (in place) with the profile, relative colorimetric.
void lcms_to_srgb(Image& img, const Bytes8& icc) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // The profile, not the image, decides how samples are read. A grey profile therefore needs a
    // one-channel image and an RGB profile a three-channel one; with an alpha channel the samples
    // would be read out of step.
    const bool grey = cmsGetColorSpace(in) == cmsSigGrayData;
    cmsToneCurve* srgb_curve = nullptr;
    cmsHPROFILE out;
    if (grey) {
        // Parametric type 4 takes g, a, b, c, d: (a*x + b)^g from d upwards and c*x below it.
        // These numbers are the sRGB curve, linear up to 0.04045 and a 2.4 power above.
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        srgb_curve = cmsBuildParametricToneCurve(nullptr, 4, p);
        // A grey output profile with the sRGB curve keeps the result at one channel, so the pixels
        // can be overwritten where they lie. The built-in sRGB profile would ask for three.
        out = cmsCreateGrayProfile(cmsD50_xyY(), srgb_curve);
    } else {
        out = cmsCreate_sRGBProfile();
    }
    const bool wide = bytes_per_sample(img.type) == 2;
    const cmsUInt32Number fmt = grey ? (wide ? TYPE_GRAY_16 : TYPE_GRAY_8) : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
    // Input and output share one format, so a converted pixel takes exactly the bytes of its
    // source and the in-place call below is possible.
    cmsHTRANSFORM t = cmsCreateTransform(in, fmt, out, fmt, INTENT_RELATIVE_COLORIMETRIC, 0);
    // ASSERT_NE can stand only in a function that returns void; a version returning the image
    // would need another kind of check.
    ASSERT_NE(t, nullptr);
    // The last argument counts pixels, not bytes or samples. The call treats the image as one run,
    // so rows must follow each other without padding.
    cmsDoTransform(t, img.pixels.data(), img.pixels.data(), img.width * img.height);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    if (srgb_curve) cmsFreeToneCurve(srgb_curve);
}

// The profile in APP2 segments of at most `part` bytes right after SOI, written in `order`.
std::string jpeg_with_icc(const std::string& jpeg, const Bytes8& icc, std::size_t part = 60000,
                          std::vector<int> order = {}) {
    // Rounds up, so a short remainder gets its own part: 1000 bytes in parts of 400 make (1000 +
    // 399) / 400 = 3. The count comes from the profile and not from `order`, so an index left out
    // of `order` yields a file that announces more parts than it holds.
    const std::size_t count = (icc.size() + part - 1) / part;
    if (order.empty())
        for (std::size_t i = 0; i < count; ++i) order.push_back(static_cast<int>(i));
    std::string segs;
    for (int i : order) {
        // The last part may be shorter than `part`. Indices in `order` start at 0 and must be
        // below `count`, or the subtraction wraps round.
        const std::size_t at = std::size_t(i) * part, n = std::min(part, icc.size() - at);
        // The segment length counts its own 2 bytes, the 14 bytes of identifier and numbering, and
        // the data, but not the marker. It has to fit 16 bits: 60000 bytes of data give 60016, and
        // `part` can be at most 65519.
        const std::size_t len = 2 + 14 + n;
        segs += "\xFF\xE2";
        segs += static_cast<char>(len >> 8);
        segs += static_cast<char>(len & 0xFF);
        // The 12 includes the terminating zero, which belongs to the identifier.
        segs.append("ICC_PROFILE", 12);
        // Parts are numbered from 1 in the file. Number and count take one byte each, so a profile
        // can have at most 255 parts.
        segs += static_cast<char>(i + 1);
        segs += static_cast<char>(count);
        segs.append(reinterpret_cast<const char*>(icc.data() + at), n);
    }
    return jpeg.substr(0, 2) + segs + jpeg.substr(2);
}

// Builds length, type, data and checksum. The length counts the data alone, while the CRC covers
// type and data, hence the skip of 4 bytes below. `type` must have four characters.
std::string png_chunk(const char* type, const std::string& data) {
    std::string c(4, '\0');
    put_be32(c, 0, static_cast<std::uint32_t>(data.size()));
    c += std::string(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
    std::string tail(4, '\0');
    put_be32(tail, 0, static_cast<std::uint32_t>(crc));
    return c + tail;
}

// An iCCP chunk right after IHDR.
std::string png_with_icc(const std::string& png, const Bytes8& icc) {
    // compress() takes `n` as the room available and leaves the size used in it, so the buffer
    // starts at the worst case and is trimmed afterwards.
    uLongf n = compressBound(static_cast<uLong>(icc.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, icc.data(), static_cast<uLong>(icc.size()));
    z.resize(n);
    // The explicit length of 6 keeps both zeros; built from the bare literal, the string would end
    // after "test".
    const std::string body = std::string("test\0\0", 6) + z;  // name, its zero, method 0
    // Byte 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data
    // and 4 of CRC. The profile has to come before the palette and the image data.
    return png.substr(0, 33) + png_chunk("iCCP", body) + png.substr(33);
}

// The extended form: VP8X with the ICC flag, ICCP, then the simple file's image chunk.
std::string webp_with_icc(const std::string& webp, const Image& img, const Bytes8& icc) {
    // An 8-byte chunk header and 10 bytes of payload: flags at 8, three reserved bytes, width at
    // 12 and height at 15.
    std::string vp8x(18, '\0');
    std::memcpy(vp8x.data(), "VP8X", 4);
    put_le32(vp8x, 4, 10);
    vp8x[8] = 0x20;
    // The canvas is stored as size minus one in three little-endian bytes: a width of 960 becomes
    // 959, or BF 03 00. `img` must have the size of the picture in `webp`.
    const std::uint32_t w = img.width - 1, h = img.height - 1;
    for (int i = 0; i < 3; ++i) {
        vp8x[12 + i] = static_cast<char>(w >> (8 * i));
        vp8x[15 + i] = static_cast<char>(h >> (8 * i));
    }
    // The four spaces hold the place of the length, which the next line writes over them.
    std::string iccp = "ICCP    " + std::string(icc.begin(), icc.end());
    put_le32(iccp, 4, static_cast<std::uint32_t>(icc.size()));
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's own
    // length, but it is in the file's.
    if (icc.size() & 1) iccp += '\0';
    // Dropping 12 bytes removes the old RIFF header and leaves the image chunk. `webp` must be in
    // the simple form, or a second VP8X would follow the first.
    std::string out = "RIFF    WEBP" + vp8x + iccp + webp.substr(12);
    put_le32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

// libtiff writes to a path here, so the file is made on disk and read back; it stays at `path`.
// `rgb` must be 8-bit with three channels, as the tags below state.
std::string tiff_with_icc(const std::filesystem::path& path, const Image& rgb, const Bytes8& icc) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, rgb.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rgb.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // TIFFSetField is variadic and converts nothing, so the byte count has to be cast to the
    // 32-bit type that libtiff reads.
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
        // TIFFWriteScanline takes a non-const buffer, so it gets a copy of the row.
        Bytes8 row(rgb.row(y), rgb.row(y) + rgb.stride());
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing writes out the directory with the tags, so the file must not be read before this.
    TIFFClose(t);
    return read_file(path);
}

// A CMYK input profile whose colours are the plain formula's with red and blue swapped, so a
// decoder that ignores it is plainly wrong.
Bytes8 swapped_cmyk_profile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    // The sampler below uses this transform to turn its RGB result into the Lab values of the
    // table. It must live until the sampling is done.
    cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);  // a lut16 tag takes a bare CLUT
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points along each of four inks make 9^4 = 6561 nodes; colours between them are
    // interpolated. Tests therefore take their expected values from Little CMS with this same
    // profile rather than from the formula.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    // Calls the lambda for each node. Having no captures, it converts to the plain function
    // pointer needed, and the transform reaches it as the `t` argument.
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
            const double k = 1 - in[3] / 65535.0;
            // Red is taken from yellow, in[2], and blue from cyan, in[0]; the plain formula has
            // them the other way round. Full yellow alone gives (0, 1, 1), cyan, where the plain
            // formula gives (1, 1, 0).
            const double rgb[3] = {(1 - in[2] / 65535.0) * k, (1 - in[1] / 65535.0) * k, (1 - in[0] / 65535.0) * k};
            cmsDoTransform(static_cast<cmsHTRANSFORM>(t), rgb, out, 1);
            return TRUE;
        },
        to_lab, 0);
    // The pipeline owns the stage from here on, so freeing the pipeline frees the table too.
    cmsPipelineInsertStage(a2b, cmsAT_BEGIN, clut);
    cmsWriteTag(p, cmsSigAToB0Tag, a2b);
    cmsPipelineFree(a2b);
    cmsDeleteTransform(to_lab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return save(p);
}

// Saturated blocks over a smooth gradient: colours where the profiles differ most.
Image test_picture(std::uint32_t w, std::uint32_t h) {
    static const unsigned kBlocks[][3] = {{172, 62, 61}, {93, 144, 85}, {40, 60, 200}, {230, 200, 40}};
    return make_image(w, h, PixelType::Rgb8, [&](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        // Four columns across and two rows down: at 640 by 400 the first block covers x below 160
        // and y below 200, and the gradient starts at y = 200.
        const std::uint32_t bx = x * 4 / w, by = y * 2 / h;
        if (by == 0) return kBlocks[bx][c];
        return c == 0 ? 40 + 160 * x / w : c == 1 ? 60 + 120 * y / h : 200 - 100 * x / w;
    });
}

// Photo-like: smooth fields of strong colour, texture and a little noise, no hard edges. Kept
// clear of the sRGB gamut's edge, where a level of difference in the stored samples (which a
// scaled JPEG decode has) turns into many after conversion.
Image photo_like(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, PixelType::Rgb8, [&](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        const double u = double(x) / w, v = double(y) / h;
        const double t = std::sin(u * 12 + v * 2) * std::cos(v * 9);
        // Noise from -2 to 2, computed from position and channel, so every run gets the same
        // picture.
        const int noise = int((x * 7919 + y * 104729 + c * 31) % 5) - 2;
        // The bases stay between 70 and 200, so with the noise added the clamp below does not bite
        // and leaves no flat, clipped areas.
        const int base[3] = {int(150 + 50 * t), int(120 + 40 * std::sin(v * 7 + u * 4)), int(100 + 40 * v - 30 * t)};
        return static_cast<std::uint32_t>(std::clamp(base[c] + noise, 0, 255));
    });
}

// Counts single samples, not pixels, so one pixel can add up to three to `over_4`.
struct Differences {
    unsigned max = 0;
    std::size_t over_4 = 0, samples = 0;
};

// Both images must be 8-bit, as bytes are compared one by one. A size mismatch is reported as a
// failure and the common length is still compared, without reading past the shorter image.
Differences differences(const Image& a, const Image& b) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    Differences d;
    d.samples = std::min(a.pixels.size(), b.pixels.size());
    for (std::size_t i = 0; i < d.samples; ++i) {
        const unsigned v = static_cast<unsigned>(std::abs(int(a.pixels[i]) - int(b.pixels[i])));
        d.max = std::max(d.max, v);
        d.over_4 += v > 4;
    }
    return d;
}

// On failure the error is recorded and an empty image returned, so the calling test carries on.
Image thumb(const std::filesystem::path& p, std::uint32_t size = 48) {
    auto t = image::build_thumbnail_rgb(p.string(), size);
    EXPECT_TRUE(t) << p << ": " << (t ? "" : t.error());
    return t ? std::move(*t) : Image{};
}

// What Little CMS makes of one stored (inverted) CMYK sample with the profile, relative colorimetric.
std::array<unsigned, 3> cmyk_in_srgb(const Bytes8& icc, const std::uint8_t stored[4]) {
    std::uint8_t rgb[3] = {};
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The REV format reads 255 as no ink, which matches the inverted samples. If no transform can
    // be made, the failure is recorded and black is returned.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_8_REV, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    EXPECT_NE(t, nullptr);
    if (t) {
        cmsDoTransform(t, stored, rgb, 1);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// Returns the samples as stored, with the profile carried along but not applied; the tests convert
// them separately. `bytes` must hold at least 16 bytes, which are used to find the format.
Image decoded(const std::string& bytes) {
    auto img = decode_image(as_bytes(bytes), sniff_format(as_bytes(bytes).first(16)));
    EXPECT_TRUE(img);
    return img ? std::move(*img) : Image{};
}

// These four share one signature so that a test table can hold them as function pointers; the
// directory matters to the TIFF one alone.
std::string as_jpeg(const TempDir&, const Image& i, const Bytes8& p) { return jpeg_with_icc(jpeg_bytes(i, 98), p); }
std::string as_png(const TempDir&, const Image& i, const Bytes8& p) { return png_with_icc(png_bytes(i), p); }
std::string as_webp(const TempDir&, const Image& i, const Bytes8& p) {
    return webp_with_icc(webp_bytes(i, true), i, p);
}
std::string as_tiff(const TempDir& d, const Image& i, const Bytes8& p) { return tiff_with_icc(d / "t.tif", i, p); }

}  // namespace

TEST(ColourProfiles, ThumbnailsShowThePictureInSrgb) {
    // Reference: the picture's stored samples converted by Little CMS, then thumbnailed from a
    // lossless sRGB file. A lossy file is converted from its own decoded samples. The scaled
    // JPEG decode differs from a whole one by a level or two, which the conversion can stretch
    // where the sRGB curve is steep: a few samples in a thousand may go past 4.
    TempDir dir;
    struct Case {
        // `make` builds the file with the profile inside. `scaled_decode` selects the looser
        // limits and stays false where a row leaves it out.
        const char* name;
        const Primaries* space;
        std::string (*make)(const TempDir&, const Image&, const Bytes8&);
        bool scaled_decode = false;
    };
    const Case cases[] = {
        {"JPEG Adobe RGB", &kAdobe, as_jpeg, true},
        {"JPEG ProPhoto", &kProPhoto, as_jpeg, true},
        {"PNG Adobe RGB", &kAdobe, as_png},
        {"PNG ProPhoto", &kProPhoto, as_png},
        {"WebP ProPhoto", &kProPhoto, as_webp},
        {"TIFF Adobe RGB", &kAdobe, as_tiff},
    };
    const Image picture = photo_like(960, 600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes8 icc = rgb_profile(*c.space);
        const std::string file = c.make(dir, picture, icc);
        write_file(dir / "profiled", file);
        // The twin starts from the file's own decoded samples, so JPEG loss is in both pictures
        // and what remains is the difference in conversion and scaling.
        Image twin = to_rgb8(decoded(file));
        lcms_to_srgb(twin, icc);
        write_file(dir / "twin.png", png_bytes(twin));
        const Differences d = differences(thumb(dir / "profiled"), thumb(dir / "twin.png"));
        if (c.scaled_decode) {
            // Two in a thousand, kept in whole numbers: of 4320 samples, 8 may pass 4 levels (8000
            // <= 8640) but not 9.
            EXPECT_LE(d.over_4 * 1000, d.samples * 2);
            EXPECT_LE(d.max, 8u);
        } else {
            EXPECT_LE(d.max, 4u);
        }
    }
}

TEST(ColourProfiles, AdobeRgbPhotoMatchesItsSrgbTwin) {
    TempDir dir;
    const Bytes8 icc = rgb_profile(kAdobe);
    const Image picture = test_picture(640, 400);
    // One picture is stored raw with its profile, the other converted first and stored without
    // one. If the compare engine ignored the profile, the two would differ in colour.
    Image twin = picture;
    lcms_to_srgb(twin, icc);
    write_file(dir / "adobe.jpg", jpeg_with_icc(jpeg_bytes(picture, 92), icc));
    write_file(dir / "srgb.jpg", jpeg_bytes(twin, 92));
    auto a = compare_pipeline::decode_for_compare((dir / "adobe.jpg").string());
    auto b = compare_pipeline::decode_for_compare((dir / "srgb.jpg").string());
    ASSERT_TRUE(a && b);
    auto pair = compare::normalize_compare_pair(*a, *b);
    ASSERT_TRUE(pair);
    const auto m = compare::compute_rms(pair->a.pixels, pair->b.pixels, pair->width, pair->height);
    EXPECT_GE(m.similarity, 0.99);
    // Adobe RGB (172, 62, 61) is shown on screen as (199, 60, 58).
    const std::uint8_t* p = a->row(50) + 40 * 4;
    // Pixel (40, 50) lies well inside the first block, (172, 62, 61), away from edges that JPEG
    // blurs. The decoded picture has four bytes per pixel.
    EXPECT_NEAR(p[0], 199, 3);
    EXPECT_NEAR(p[1], 60, 3);
    EXPECT_NEAR(p[2], 58, 3);
}

TEST(ColourProfiles, DeepAndGreySamplesConvertInTheirOwnDepth) {
    struct Case {
        const char* name;
        PixelType type;
        Bytes8 icc;
    };
    const Case cases[] = {
        {"16-bit RGB", PixelType::Rgb16, rgb_profile(kProPhoto)},
        {"8-bit grey", PixelType::Gray8, grey_profile(1.0)},
        {"16-bit grey", PixelType::Gray16, grey_profile(1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t top = bytes_per_sample(c.type) == 2 ? 65535 : 255;
        const Image stored = make_image(32, 8, c.type, [&](std::uint32_t x, std::uint32_t y, unsigned ch) {
            // The steps wrap within the sample range and so spread over it: in 8 bits, x = 1 gives
            // 2039 % 256 = 247.
            return (x * 2039 + y * 977 + ch * 4111) % (top + 1);
        });
        const Image got = decoded(png_with_icc(png_bytes(stored), c.icc));
        Image expected = stored;
        // The expected samples come from the picture before it was encoded, so a decoder that had
        // already altered them would fail as well.
        lcms_to_srgb(expected, c.icc);
        Image converted = got;
        EXPECT_TRUE(convert_to_srgb(converted));
        EXPECT_EQ(converted.type, c.type);
        // PNG is lossless, so there is no tolerance: each byte must equal what Little CMS gives at
        // the same depth.
        EXPECT_EQ(converted.pixels, std::vector<std::uint8_t>(expected.pixels.begin(), expected.pixels.end()));
    }
}

TEST(ColourProfiles, UnusableOrSrgbProfilesLeaveTheSamples) {
    const Image picture = test_picture(64, 40);
    const std::string plain = jpeg_bytes(picture, 90);
    const Bytes8 adobe = rgb_profile(kAdobe);
    Bytes8 garbage(600, 0x5A), truncated(adobe.begin(), adobe.begin() + adobe.size() / 2);
    struct Case {
        const char* name;
        std::string file;
    };
    // All the files share the same compressed picture and differ at most in the profile segments.
    // "a part missing" leaves out index 1 while the segments still announce four parts.
    const Case cases[] = {
        {"no profile", plain},
        {"garbage", jpeg_with_icc(plain, garbage)},
        {"truncated", jpeg_with_icc(plain, truncated)},
        {"a part missing", jpeg_with_icc(plain, adobe, adobe.size() / 4 + 1, {0, 2, 3})},
        {"a grey profile on colour", jpeg_with_icc(plain, grey_profile(2.2))},
        {"sRGB", jpeg_with_icc(plain, save(cmsCreate_sRGBProfile()))},
    };
    TempDir dir;
    write_file(dir / "plain.jpg", plain);
    const Image raw_thumb = thumb(dir / "plain.jpg");
    auto raw = compare_pipeline::decode_for_compare((dir / "plain.jpg").string());
    ASSERT_TRUE(raw);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "c.jpg", c.file);
        auto got = compare_pipeline::decode_for_compare((dir / "c.jpg").string());
        ASSERT_TRUE(got);
        // Equality is exact, so even the sRGB profile may not cost a level of rounding.
        EXPECT_EQ(got->pixels, std::vector<std::uint8_t>(raw->pixels.begin(), raw->pixels.end()));
        EXPECT_EQ(thumb(dir / "c.jpg").pixels,
                  std::vector<std::uint8_t>(raw_thumb.pixels.begin(), raw_thumb.pixels.end()));
    }
}

TEST(ColourProfiles, JpegProfilePartsAreJoinedInTheirNumberedOrder) {
    const Image picture = test_picture(64, 40);
    const Bytes8 icc = rgb_profile(kAdobe);
    const std::string plain = jpeg_bytes(picture, 90);
    // The added 1 keeps the count at four: 561 bytes give 141, 141, 141 and 138, while parts of
    // 140 would leave a fifth of one byte.
    const std::size_t quarter = icc.size() / 4 + 1;
    Image in_order = decoded(jpeg_with_icc(plain, icc, quarter));
    // The segments come in the file as numbers 3, 1, 4, 2, so joining them as they come would
    // scramble the profile.
    Image shuffled = decoded(jpeg_with_icc(plain, icc, quarter, {2, 0, 3, 1}));
    ASSERT_TRUE(in_order.icc && shuffled.icc);
    EXPECT_EQ(*in_order.icc, icc);
    EXPECT_EQ(*shuffled.icc, icc);
}

TEST(ColourProfiles, CmykJpegComesOutThroughItsProfile) {
    const Bytes8 icc = swapped_cmyk_profile();
    const std::uint8_t stored[4] = {230, 120, 40, 250};  // inverted: little cyan, much yellow
    // By the profile's formula, before interpolation, this ink is near (39, 118, 225); the plain
    // formula gives about (225, 118, 39). A route that ignores the profile misses the tolerance of
    // 3 by far.
    const std::array<unsigned, 3> expected = cmyk_in_srgb(icc, stored);
    TempDir dir;
    write_file(dir / "cmyk.jpg", jpeg_with_icc(cmyk_jpeg(64, 48, stored), icc));
    auto whole = compare_pipeline::decode_for_compare((dir / "cmyk.jpg").string());
    ASSERT_TRUE(whole);
    const Image small = thumb(dir / "cmyk.jpg", 16);
    const image::Rendition r = image::make_rendition((dir / "cmyk.jpg").string(), 32, 32);
    const Image screen = decoded(r.bytes);
    // The 64 by 48 picture has to fill the box's width. The picture is one flat colour, so the
    // exact pixel read below does not matter.
    ASSERT_EQ(screen.width, 32u);
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_NEAR(whole->row(20)[30 * 4 + c], expected[c], 3) << c;
        EXPECT_NEAR(px(small, 8, 8, c), expected[c], 3) << c;
        EXPECT_NEAR(px(screen, 16, 12, c), expected[c], 3) << c;
    }
}

TEST(ColourProfiles, ScreenSizedPicturesComeInSrgb) {
    // Grey samples under a linear profile: shown lighter than stored, in every channel.
    const Bytes8 linear = grey_profile(1.0);
    const Image grey = make_image(64, 48, PixelType::Gray8, [](std::uint32_t, std::uint32_t, unsigned) { return 60u; });
    Image expected = grey;
    lcms_to_srgb(expected, linear);
    const Bytes8 adobe = rgb_profile(kAdobe);
    const Image red = make_image(64, 48, PixelType::Rgb8, [](std::uint32_t, std::uint32_t, unsigned c) {
        return c == 0 ? 172u : c == 1 ? 62u : 61u;
    });
    struct Case {
        const char* name;
        std::string file;
        std::array<unsigned, 3> shown;
    };
    // The converted grey has one channel; its value is expected in red, green and blue alike.
    const unsigned g = px(expected, 0, 0, 0);
    const Case cases[] = {
        {"grey JPEG", jpeg_with_icc(jpeg_bytes(grey, 100), linear), {g, g, g}},
        // Adobe RGB (172, 62, 61) is shown on screen as (199, 60, 58).
        {"Adobe RGB JPEG", jpeg_with_icc(jpeg_bytes(red, 100), adobe), {199, 60, 58}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "p", c.file);
        const image::Rendition r = image::make_rendition((dir / "p").string(), 16, 16);
        const Image screen = decoded(r.bytes);
        // The grey JPEG has to come out as RGB too, or reading three channels below would make no
        // sense.
        ASSERT_EQ(screen.type, PixelType::Rgb8);
        for (unsigned ch = 0; ch < 3; ++ch) EXPECT_NEAR(px(screen, 8, 6, ch), c.shown[ch], 3) << ch;
    }
}

// Grey and CMYK JPEGs keep their profile's colours on the stage too: the web view ignores those
// profiles, so the core answers such a file decoded, whole as PNG, when it fits the box or the
// whole picture is asked for. Plain and RGB files stay the web view's to draw.
TEST(ColourProfiles, PicturesWithProfilesTheWebViewIgnoresComeDecoded) {
    const Bytes8 linear = grey_profile(1.0);
    const Image grey = make_image(64, 48, PixelType::Gray8, [](std::uint32_t, std::uint32_t, unsigned) { return 60u; });
    Image expected_grey = grey;
    lcms_to_srgb(expected_grey, linear);
    const unsigned g = px(expected_grey, 0, 0, 0);
    const Bytes8 cmyk_icc = swapped_cmyk_profile();
    const std::uint8_t stored[4] = {230, 120, 40, 250};
    const Image red = make_image(64, 48, PixelType::Rgb8, [](std::uint32_t, std::uint32_t, unsigned c) {
        return c == 0 ? 172u : c == 1 ? 62u : 61u;
    });
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::array<unsigned, 3>> shown;  // none: the file is the answer
    };
    const Case cases[] = {
        {"profiled grey JPEG", jpeg_with_icc(jpeg_bytes(grey, 100), linear), {{g, g, g}}},
        {"CMYK JPEG", jpeg_with_icc(cmyk_jpeg(64, 48, stored), cmyk_icc), cmyk_in_srgb(cmyk_icc, stored)},
        {"grey JPEG without a profile", jpeg_bytes(grey, 100), std::nullopt},
        {"Adobe RGB JPEG", jpeg_with_icc(jpeg_bytes(red, 100), rgb_profile(kAdobe)), std::nullopt},
        {"profiled TIFF", tiff_with_icc(dir / "t.tif", red, rgb_profile(kAdobe)), {{199, 60, 58}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "p", c.file);
        const std::string path = (dir / "p").string();
        // The box is exactly the picture's size, so neither call has a reason to scale and both
        // must give the same answer.
        for (const image::Rendition& r : {image::make_rendition(path, 64, 48), image::make_whole_picture(path)}) {
            // Empty bytes mean that the file itself is to be shown, so there is nothing to decode.
            if (!c.shown) {
                EXPECT_TRUE(r.bytes.empty());
                continue;
            }
            EXPECT_EQ(r.content_type, "image/png");
            const Image screen = decoded(r.bytes);
            ASSERT_EQ(screen.width, 64u);
            for (unsigned ch = 0; ch < 3; ++ch) EXPECT_NEAR(px(screen, 8, 6, ch), (*c.shown)[ch], 3) << ch;
        }
    }
}
