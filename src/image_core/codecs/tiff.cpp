#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "src/image_core/codecs/codecs.hpp"

namespace vistelo::image_core {
namespace {

struct TiffInput {
    Bytes data;
    toff_t pos = 0;
    std::string error;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* in = static_cast<TiffInput*>(h);
    if (in->pos >= in->data.size()) return 0;
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->data.size() - in->pos);
    std::memcpy(buf, in->data.data() + in->pos, take);
    in->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* in = static_cast<TiffInput*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->pos : in->data.size();
    in->pos = base + off;
    return in->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffInput*>(h)->data.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* in = static_cast<TiffInput*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (in->error.empty()) in->error = std::string("TIFF: ") + (module ? module : "") + (module ? ": " : "") + buf;
    return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffHandles {
    TIFFOpenOptions* opts = nullptr;
    TIFF* tif = nullptr;
    ~TiffHandles() {
        if (tif) TIFFClose(tif);
        if (opts) TIFFOpenOptionsFree(opts);
    }
};

}  // namespace

std::expected<Image, std::string> decode_tiff(Bytes data, const DecodeLimits& limits) {
    TiffInput input{data, 0, {}};
    TiffHandles h;
    h.opts = TIFFOpenOptionsAlloc();
    if (!h.opts) return std::unexpected("TIFF: out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(h.opts, static_cast<tmsize_t>(limits.max_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(h.opts, tiff_on_error, &input);
    TIFFOpenOptionsSetWarningHandlerExtR(h.opts, tiff_on_warning, &input);
    h.tif = TIFFClientOpenExt("memory", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close,
                              tiff_size, tiff_map, tiff_unmap, h.opts);
    auto fail = [&](std::string fallback) {
        return std::unexpected(input.error.empty() ? "TIFF: " + fallback : input.error);
    };
    if (!h.tif) return fail("cannot read the header");
    TIFF* tif = h.tif;
    std::uint32_t w = 0, hgt = 0;
    std::uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &hgt))
        return fail("missing image size");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;

    std::optional<PixelType> direct;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    if (!TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && (grey || rgb)) {
        if (format == SAMPLEFORMAT_UINT && bps == 8)
            direct = grey ? (spp == 1 ? PixelType::Gray8 : PixelType::GrayAlpha8)
                          : (spp == 3 ? PixelType::Rgb8 : PixelType::Rgba8);
        else if (format == SAMPLEFORMAT_UINT && bps == 16)
            direct = grey ? (spp == 1 ? PixelType::Gray16 : PixelType::GrayAlpha16)
                          : (spp == 3 ? PixelType::Rgb16 : PixelType::Rgba16);
        else if (format == SAMPLEFORMAT_IEEEFP && bps == 32 && rgb)
            direct = spp == 3 ? PixelType::RgbF32 : PixelType::RgbaF32;
    }
    if (direct) {
        auto img = allocate_image(w, hgt, *direct, limits);
        if (!img) return std::unexpected("TIFF: " + img.error());
        if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != img->stride()) return fail("unexpected scanline size");
        for (std::uint32_t y = 0; y < hgt; ++y)
            if (TIFFReadScanline(tif, img->row(y), y, 0) < 0) return fail("cannot read pixel data");
        return std::move(*img);
    }
    // Everything else (palette, YCbCr, CMYK, tiles, low bit depths) through libtiff's RGBA reader.
    auto img = allocate_image(w, hgt, PixelType::Rgba8, limits);
    if (!img) return std::unexpected("TIFF: " + img.error());
    static_assert(sizeof(std::uint32_t) == 4);
    if (!TIFFReadRGBAImageOriented(tif, w, hgt, reinterpret_cast<std::uint32_t*>(img->pixels.data()),
                                   ORIENTATION_TOPLEFT, 0))
        return fail("cannot read pixel data");
    // The raster holds one uint32 per pixel with red in the low byte.
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
            std::swap(img->pixels[i], img->pixels[i + 3]);
            std::swap(img->pixels[i + 1], img->pixels[i + 2]);
        }
    }
    return std::move(*img);
}

}  // namespace vistelo::image_core
