/*
 * Encodes images in memory, so that tests get file bytes whose pixels they already know. Pixels
 * come from make_image or from the caller; PNG, JPEG, GIF, WebP, TIFF and HEIC then go through
 * their libraries, while BMP, ICO and the Exif segment are assembled byte by byte. The libraries
 * write through callbacks that append to a string or, for TIFF, to a seekable buffer. The
 * hand-built formats append their fields in file order and patch the sizes or offsets that are
 * known just at the end. Failures surface in different ways: PNG and JPEG helpers can throw,
 * whereas heic_bytes returns an empty string.
 */
#include "tests/image_core/fixtures.hpp"

#include <gif_lib.h>
// jpeglib.h needs size_t and FILE first.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "src/image_core/codecs/jpeg.hpp"

namespace vistelo::testing {

using namespace image_core;

// The put_ functions overwrite in place and do not grow the string, so it must already reach past
// the last byte written.
void put_le16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void put_le32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    // Most significant byte first, the order PNG uses for chunk lengths and CRCs: 0x01020304 is
    // stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}

namespace {
// The append_ functions grow the string instead, so the order of calls is the order of fields in
// the file.
void append_le16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void append_le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

// Calls fn once per sample, row by row from the top, with c as the channel index. One- and
// two-byte samples keep the low bits of the result; for four-byte samples fn still answers on the
// 0 to 255 scale, and 255 becomes 1.0f.
Image make_image(std::uint32_t w, std::uint32_t h, PixelType type,
                 const std::function<std::uint32_t(std::uint32_t, std::uint32_t, unsigned)>& fn) {
    Image img{w, h, type, {}};
    img.pixels.resize(img.stride() * h);
    const unsigned ch = channel_count(type), bs = bytes_per_sample(type);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < ch; ++c) {
                std::uint32_t v = fn(x, y, c);
                // Widening x first keeps the offset from being computed in 32 bits.
                std::uint8_t* p = img.row(y) + (std::size_t{x} * ch + c) * bs;
                if (bs == 1) *p = static_cast<std::uint8_t>(v);
                else if (bs == 2) {
                    std::uint16_t s = static_cast<std::uint16_t>(v);
                    // Copied in the host's byte order, which png_bytes has to account for when it
                    // writes 16-bit samples.
                    std::memcpy(p, &s, 2);
                } else {
                    float f = static_cast<float>(v) / 255.0f;
                    std::memcpy(p, &f, 4);
                }
            }
    return img;
}

// Red runs from 0 at the left to 255 at the right and green likewise from top to bottom; at width
// 40, x = 20 gives 5100 / 39 = 130. Both sides must be at least 2, since the divisors are w - 1
// and h - 1.
Image gradient_rgb(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, PixelType::Rgb8, [w, h](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        if (c == 0) return x * 255 / (w - 1);
        if (c == 1) return y * 255 / (h - 1);
        return 128;
    });
}

namespace {
void png_write_to_string(png_structp png, png_bytep data, png_size_t n) {
    // libpng hands over the file in pieces, in order; the pointer is the one given to
    // png_set_write_fn.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_flush_noop(png_structp) {}
}  // namespace

// With `palette` the image must be Rgb8, as the pixels are taken three bytes at a time, and hold
// at most 256 colours, as an index is one byte.
std::string png_bytes(const Image& img, bool palette) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handler was passed above, so libpng reports a failure by jumping back to this
    // point, where it turns into an exception.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_set_write_fn(png, &out, png_write_to_string, png_flush_noop);
    const unsigned ch = channel_count(img.type);
    const int depth = bytes_per_sample(img.type) == 2 ? 16 : 8;
    std::vector<std::uint8_t> indices;
    if (palette) {
        std::map<std::uint32_t, int> colours;
        std::vector<png_color> pal;
        for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
            std::uint32_t key = img.pixels[i] << 16 | img.pixels[i + 1] << 8 | img.pixels[i + 2];
            // emplace leaves an existing entry alone, so a colour keeps the index of its first
            // appearance: pixels red, blue, red give indices 0, 1, 0 and a palette of two.
            auto [it, fresh] = colours.emplace(key, static_cast<int>(pal.size()));
            if (fresh) pal.push_back(png_color{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]});
            indices.push_back(static_cast<std::uint8_t>(it->second));
        }
        png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    } else {
        // Indexed by channel count minus one, from 1 for grey up to 4 for RGB with alpha.
        static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
        png_set_IHDR(png, info, img.width, img.height, depth, kTypes[ch - 1], PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, so the little-endian samples in memory are
    // swapped on the way out. libpng wants this set after png_write_info.
    if (depth == 16) png_set_swap(png);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        // Palette indices are one byte per pixel with no padding, so row y starts at y * width.
        png_bytep row = palette ? indices.data() + std::size_t{y} * img.width : const_cast<png_bytep>(img.row(y));
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string flat_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_set_write_fn(png, &out, png_write_to_string, png_flush_noop);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Unfiltered, one colour compresses to almost nothing (16384 x 16384 in about 800 KB).
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    // One row serves the whole picture, so even 16384 x 16384 needs just 49152 bytes of pixels in
    // memory.
    std::vector<std::uint8_t> row(std::size_t{w} * 3);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = rgb[i % 3];
    for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Goes through the project's own encoder, unlike the two helpers further down that call libjpeg
// directly; an encoding error becomes an exception.
std::string jpeg_bytes(const Image& img, int quality) {
    auto r = encode_jpeg(img, quality);
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

namespace {
// Through libjpeg itself; row(y, out) fills one row of `components` samples.
std::string libjpeg_bytes(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, bool progressive,
                          const std::function<void(std::uint32_t, std::uint8_t*)>& row) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // With the standard error manager a fatal libjpeg error prints its message and ends the
    // process, so no failure is returned to the caller.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer makes libjpeg allocate and enlarge it as needed; it then belongs
    // to this function, which frees it below.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first, and quality and progression
    // come after because they override defaults.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> samples(std::size_t{w} * static_cast<std::size_t>(components));
    // jpeg_write_scanlines advances next_scanline. The loop has to reach h, as finishing with rows
    // missing is an error in libjpeg.
    while (c.next_scanline < h) {
        row(c.next_scanline, samples.data());
        JSAMPROW r = samples.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The pointer and size are final once jpeg_finish_compress has run; the bytes are copied out
    // before the buffer is freed.
    std::string out(reinterpret_cast<char*>(buf), size);
    std::free(buf);
    return out;
}
}  // namespace

// A flat picture of one colour. libjpeg keeps CMYK input as CMYK, and the four bytes go in as
// given, without inversion.
std::string cmyk_jpeg(std::uint32_t w, std::uint32_t h, const std::uint8_t cmyk[4]) {
    return libjpeg_bytes(w, h, 4, JCS_CMYK, false, [&](std::uint32_t, std::uint8_t* out) {
        for (std::uint32_t x = 0; x < w; ++x) std::memcpy(out + std::size_t{x} * 4, cmyk, 4);
    });
}

// Needs an Rgb8 image: the component count is fixed at 3, and each row is copied whole into a
// buffer of width * 3 bytes.
std::string progressive_jpeg(const Image& rgb) {
    return libjpeg_bytes(rgb.width, rgb.height, 3, JCS_RGB, true,
                         [&](std::uint32_t y, std::uint8_t* out) { std::memcpy(out, rgb.row(y), rgb.stride()); });
}

// Inserts an Exif APP1 segment holding a one-entry TIFF directory with the orientation tag. `le`
// picks the byte order of the TIFF part; JPEG's own segment length stays big-endian either way.
// The orientation is not range-checked, so values outside 1 to 8 can be written too.
std::string with_exif_orientation(const std::string& jpeg, int orientation, bool le) {
    // The explicit length 4 is needed because the signature contains a zero byte, which would
    // otherwise end the string early.
    std::string tiff = le ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    auto u16 = [&](std::uint16_t v) {
        if (le) append_le16(tiff, v);
        else { tiff.push_back(static_cast<char>(v >> 8)); tiff.push_back(static_cast<char>(v & 0xFF)); }
    };
    auto u32 = [&](std::uint32_t v) {
        if (le) append_le32(tiff, v);
        else for (int i = 3; i >= 0; --i) tiff.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Offset of the directory, which follows straight after the 8-byte TIFF header.
    u32(8);
    u16(1);
    u16(0x0112);
    // Type 3 is a 16-bit SHORT, and the count that follows is 1.
    u16(3);
    u32(1);
    // A value shorter than its four-byte field sits at the front in both byte orders, so the two
    // bytes of padding come after it.
    u16(static_cast<std::uint16_t>(orientation));
    u16(0);
    // No further directory follows.
    u32(0);
    std::string seg = std::string("Exif\0\0", 6) + tiff;
    std::string app1 = "\xFF\xE1";
    // The length counts its own two bytes but not the marker: 6 for the Exif prefix, 26 for the
    // TIFF part and 2 more make 34.
    const std::size_t len = seg.size() + 2;
    app1.push_back(static_cast<char>(len >> 8));
    app1.push_back(static_cast<char>(len & 0xFF));
    // The first two bytes are the start-of-image marker, which has to stay in front; the new
    // segment goes right behind it.
    return jpeg.substr(0, 2) + app1 + seg + jpeg.substr(2);
}

namespace {
int gif_write_to_string(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    // giflib compares this with the count it asked for and treats a difference as a write error.
    return n;
}
}  // namespace

// Writes extra_frames + 1 frames, the first from `indices` (one byte per pixel, top row first). A
// negative `transparent` means no transparent colour.
std::string gif_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                      const std::vector<std::uint32_t>& palette_rgb, int transparent, int extra_frames) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_to_string, &err);
    // The table has a fixed 256 entries; those beyond palette_rgb, which may hold at most 256,
    // stay black.
    std::vector<GifColorType> colours(256);
    for (std::size_t i = 0; i < palette_rgb.size(); ++i)
        colours[i] = GifColorType{static_cast<GifByteType>(palette_rgb[i] >> 16),
                                  static_cast<GifByteType>(palette_rgb[i] >> 8), static_cast<GifByteType>(palette_rgb[i])};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Graphics control extensions belong to GIF89a, and the version goes out with the screen
    // descriptor, so it is chosen first.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map);
    std::vector<GifByteType> line(w);
    for (int frame = 0; frame <= extra_frames; ++frame) {
        // Bit 0 of the first byte turns transparency on. The next two are the delay, low byte
        // first, 10 hundredths of a second, and the last is the transparent index.
        GifByteType gce[4] = {static_cast<GifByteType>(transparent >= 0 ? 1 : 0), 10, 0,
                              static_cast<GifByteType>(transparent >= 0 ? transparent : 0)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr);
        for (std::uint32_t y = 0; y < h; ++y) {
            // Later frames are flat colour 1, so a reader that ends up on one of them does not
            // return the first frame's pattern.
            for (std::uint32_t x = 0; x < w; ++x) line[x] = frame == 0 ? indices[std::size_t{y} * w + x] : 1;
            EGifPutLine(gif, line.data(), static_cast<int>(w));
        }
    }
    // Closing writes the GIF trailer. The colour map is released separately because giflib works
    // on its own copy.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

// Takes Rgba8 or Rgb8; anything other than Rgba8 is handed over as three bytes per pixel. With
// libwebp's default settings, even lossless encoding may change the colours under fully
// transparent pixels.
std::string webp_bytes(const Image& img, bool lossless) {
    std::uint8_t* out = nullptr;
    std::size_t n = 0;
    const int stride = static_cast<int>(img.stride());
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    if (img.type == PixelType::Rgba8)
        n = lossless ? WebPEncodeLosslessRGBA(img.pixels.data(), w, h, stride, &out)
                     : WebPEncodeRGBA(img.pixels.data(), w, h, stride, 95, &out);
    else
        n = lossless ? WebPEncodeLosslessRGB(img.pixels.data(), w, h, stride, &out)
                     : WebPEncodeRGB(img.pixels.data(), w, h, stride, 95, &out);
    // The buffer belongs to libwebp's allocator, so its bytes are copied and it goes back through
    // WebPFree.
    std::string s(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    return s;
}

namespace {
// Seekable output for libtiff, which writes the pixels first and later returns to fill in
// directory offsets; a plain appending callback would not do.
struct TiffOut {
    std::string data;
    toff_t pos = 0;
};
tsize_t t_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* o = static_cast<TiffOut*>(h);
    // Reading at or past the end gives zero bytes rather than a wrapped unsigned count.
    std::size_t take = o->pos >= o->data.size() ? 0 : std::min<std::size_t>(n, o->data.size() - o->pos);
    std::memcpy(buf, o->data.data() + o->pos, take);
    o->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t t_write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* o = static_cast<TiffOut*>(h);
    // Overwriting earlier bytes keeps the size; a write after a forward seek fills the gap with
    // zeros.
    if (o->data.size() < o->pos + n) o->data.resize(o->pos + n);
    std::memcpy(o->data.data() + o->pos, buf, n);
    o->pos += n;
    return n;
}
toff_t t_seek(thandle_t h, toff_t off, int whence) {
    auto* o = static_cast<TiffOut*>(h);
    o->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? o->pos : o->data.size()) + off;
    return o->pos;
}
int t_close(thandle_t) { return 0; }
toff_t t_size(thandle_t h) { return static_cast<TiffOut*>(h)->data.size(); }
// Declines mapping, so reads go through t_read.
int t_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void t_unmap(thandle_t, tdata_t, toff_t) {}
}  // namespace

// One directory per image, in the order given; sizes and channel counts may differ from page to
// page.
std::string tiff_bytes(const std::vector<Image>& pages) {
    TiffOut out;
    TIFF* tif = TIFFClientOpen("mem", "w", &out, t_read, t_write, t_seek, t_close, t_size, t_map, t_unmap);
    for (const Image& img : pages) {
        const unsigned ch = channel_count(img.type);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ch);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bytes_per_sample(img.type) * 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        // The second or fourth channel is declared as straight alpha, which matches the samples
        // being written without premultiplying.
        if (ch == 2 || ch == 4) {
            std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        for (std::uint32_t y = 0; y < img.height; ++y) TIFFWriteScanline(tif, const_cast<std::uint8_t*>(img.row(y)), y, 0);
        // Completes the page and starts an empty directory, which is why the tags are set again
        // for each image.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return out.data;
}

// Takes an image with at least three channels and writes 24 or 32 bits per pixel. `alpha` has an
// effect just at 32, where it selects the longer header with channel masks.
std::string bmp_bytes(const Image& img, unsigned bpp, bool top_down, bool alpha) {
    const std::uint32_t w = img.width, h = img.height;
    // Rows are padded to a multiple of four bytes: width 3 at 24 bits is 9 bytes, and (72 + 31) /
    // 32 * 4 = 12.
    const std::size_t stride = ((std::size_t{w} * bpp + 31) / 32) * 4;
    // The 108-byte version 4 header has room for an alpha mask, which the 40-byte one lacks.
    const std::uint32_t header = bpp == 32 && alpha ? 108 : 40;
    std::string s = "BM";
    // Placeholder for the file size, patched at offset 2 once everything is written.
    append_le32(s, 0);
    append_le32(s, 0);
    append_le32(s, 14 + header);
    append_le32(s, header);
    append_le32(s, w);
    // A negative height marks rows stored from the top down, so 2 becomes 0xFFFFFFFE.
    append_le32(s, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
    append_le16(s, 1);
    append_le16(s, static_cast<std::uint16_t>(bpp));
    // 3 says the channels are described by masks, 0 means plain uncompressed pixels.
    append_le32(s, bpp == 32 && alpha ? 3 : 0);
    append_le32(s, static_cast<std::uint32_t>(stride * h));
    append_le32(s, 2835);
    append_le32(s, 2835);
    append_le32(s, 0);
    append_le32(s, 0);
    if (header == 108) {
        // Red, green, blue, alpha. Pixels are pushed as B, G, R, A, which a little-endian reader
        // sees as 0xAARRGGBB, in line with these masks.
        append_le32(s, 0x00FF0000);
        append_le32(s, 0x0000FF00);
        append_le32(s, 0x000000FF);
        append_le32(s, 0xFF000000);
        // 40 bytes of basic header and 16 of masks are out, so 52 zero bytes complete the 108.
        s.append(108 - 56, '\0');
    }
    const unsigned ch = channel_count(img.type);
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint32_t y = top_down ? r : h - 1 - r;
        std::string row;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = img.row(y) + std::size_t{x} * ch;
            row.push_back(static_cast<char>(p[2]));
            row.push_back(static_cast<char>(p[1]));
            row.push_back(static_cast<char>(p[0]));
            // Without an alpha channel in the source the fourth byte is 0, even if the header
            // declares alpha.
            if (bpp == 32) row.push_back(static_cast<char>(ch == 4 ? p[3] : 0));
        }
        row.resize(stride, '\0');
        s += row;
    }
    put_le32(s, 2, static_cast<std::uint32_t>(s.size()));
    return s;
}

// Indices are one byte per pixel, top row first, and the file is stored bottom-up. `rle` goes with
// 8 bits per pixel, because compression 1 is the 8-bit run-length form. Otherwise bpp must divide
// 8 and every index must fit in bpp bits.
std::string bmp_palette_bytes(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                              const std::vector<std::uint32_t>& palette_rgb, unsigned bpp, bool rle) {
    std::string s = "BM";
    append_le32(s, 0);
    append_le32(s, 0);
    append_le32(s, 0);
    append_le32(s, 40);
    append_le32(s, w);
    append_le32(s, h);
    append_le16(s, 1);
    append_le16(s, static_cast<std::uint16_t>(bpp));
    append_le32(s, rle ? 1 : 0);
    append_le32(s, 0);
    append_le32(s, 0);
    append_le32(s, 0);
    append_le32(s, static_cast<std::uint32_t>(palette_rgb.size()));
    append_le32(s, 0);
    for (std::uint32_t c : palette_rgb) append_le32(s, c);  // BGRX as little-endian 0x00RRGGBB
    // The pixel offset, left as zero above, is known now that the palette is out: 54 bytes of
    // headers plus 4 per colour.
    put_le32(s, 10, static_cast<std::uint32_t>(s.size()));
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint32_t y = h - 1 - r;
        const std::uint8_t* line = indices.data() + std::size_t{y} * w;
        if (rle) {
            // One encoded run per pixel pair of equal value, then end of line.
            for (std::uint32_t x = 0; x < w;) {
                // A run stops at 255 since its length is one byte, and starts at 1 because a zero
                // length introduces an escape code. The row 7 7 7 2 becomes 3 7 1 2, then 0 0 for
                // the end of the line.
                std::uint32_t n = 1;
                while (x + n < w && n < 255 && line[x + n] == line[x]) ++n;
                s.push_back(static_cast<char>(n));
                s.push_back(static_cast<char>(line[x]));
                x += n;
            }
            s.push_back('\0');
            s.push_back('\0');
            continue;
        }
        std::string row;
        std::uint8_t acc = 0;
        unsigned bits = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
            // The leftmost pixel ends up in the high bits: at 4 bits per pixel, indices 1 and 2
            // make 0x12.
            acc = static_cast<std::uint8_t>(acc << bpp | line[x]);
            bits += bpp;
            if (bits == 8) {
                row.push_back(static_cast<char>(acc));
                acc = 0;
                bits = 0;
            }
        }
        // A last, partly filled byte is shifted so that its pixels sit in the high bits; a lone 5
        // at 4 bits becomes 0x50.
        if (bits) row.push_back(static_cast<char>(acc << (8 - bits)));
        row.resize(((std::size_t{w} * bpp + 31) / 32) * 4, '\0');
        s += row;
    }
    if (rle) {
        // Zero followed by one ends the whole bitmap.
        s.push_back('\0');
        s.push_back('\1');
    }
    put_le32(s, 2, static_cast<std::uint32_t>(s.size()));
    return s;
}

namespace {
// An icon's bitmap starts at this 40-byte header, with no BM file header in front.
std::string dib_header(std::uint32_t w, std::uint32_t h, unsigned bpp) {
    std::string s;
    append_le32(s, 40);
    append_le32(s, w);
    // The height covers the colour rows and the equally tall mask behind them, so a 16-pixel icon
    // says 32.
    append_le32(s, h * 2);
    append_le16(s, 1);
    append_le16(s, static_cast<std::uint16_t>(bpp));
    for (int i = 0; i < 6; ++i) append_le32(s, 0);
    return s;
}
// One bit per pixel, set where the pixel is transparent, in bottom-up rows padded to four bytes.
// `transparent` is indexed from the top row; an empty vector gives an all-zero mask.
std::string and_mask(std::uint32_t w, std::uint32_t h, const std::vector<bool>& transparent) {
    const std::size_t stride = ((std::size_t{w} + 31) / 32) * 4;
    std::string s;
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint32_t y = h - 1 - r;
        std::string row(stride, '\0');
        for (std::uint32_t x = 0; x < w; ++x)
            if (!transparent.empty() && transparent[std::size_t{y} * w + x])
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        s += row;
    }
    return s;
}
}  // namespace

// Transparency is carried in the fourth byte of each pixel, and the mask behind is left all zero.
// Rows need no padding, as four bytes per pixel is already a multiple of four.
std::string ico_dib_32(const Image& rgba) {
    std::string s = dib_header(rgba.width, rgba.height, 32);
    for (std::uint32_t r = 0; r < rgba.height; ++r) {
        const std::uint32_t y = rgba.height - 1 - r;
        for (std::uint32_t x = 0; x < rgba.width; ++x) {
            const std::uint8_t* p = rgba.row(y) + std::size_t{x} * 4;
            s.push_back(static_cast<char>(p[2]));
            s.push_back(static_cast<char>(p[1]));
            s.push_back(static_cast<char>(p[0]));
            s.push_back(static_cast<char>(p[3]));
        }
    }
    return s + and_mask(rgba.width, rgba.height, {});
}

// 24-bit pixels have no alpha byte, so transparency lies in the mask alone.
std::string ico_dib_24_masked(const Image& rgb, const std::vector<bool>& transparent) {
    std::string s = dib_header(rgb.width, rgb.height, 24);
    const std::size_t stride = ((std::size_t{rgb.width} * 24 + 31) / 32) * 4;
    for (std::uint32_t r = 0; r < rgb.height; ++r) {
        const std::uint32_t y = rgb.height - 1 - r;
        std::string row;
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
            const std::uint8_t* p = rgb.row(y) + std::size_t{x} * 3;
            row.push_back(static_cast<char>(p[2]));
            row.push_back(static_cast<char>(p[1]));
            row.push_back(static_cast<char>(p[0]));
        }
        row.resize(stride, '\0');
        s += row;
    }
    return s + and_mask(rgb.width, rgb.height, transparent);
}

std::string ico_bytes(const std::vector<IcoEntry>& entries) {
    std::string s;
    append_le16(s, 0);
    append_le16(s, 1);
    append_le16(s, static_cast<std::uint16_t>(entries.size()));
    // Data begins after the 6-byte header and 16 bytes per entry; with two entries the first image
    // is at 38.
    std::size_t offset = 6 + entries.size() * 16;
    for (const IcoEntry& e : entries) {
        // The size field is one byte, so 256 is written as 0.
        s.push_back(static_cast<char>(e.w >= 256 ? 0 : e.w));
        s.push_back(static_cast<char>(e.h >= 256 ? 0 : e.h));
        s.push_back('\0');
        s.push_back('\0');
        append_le16(s, 1);
        // Declares 32 bits per pixel whatever the entry's data holds, so a 24-bit bitmap is
        // announced as 32 too.
        append_le16(s, 32);
        append_le32(s, static_cast<std::uint32_t>(e.data.size()));
        append_le32(s, static_cast<std::uint32_t>(offset));
        offset += e.data.size();
    }
    // Same order as the directory, since the offsets were added up that way.
    for (const IcoEntry& e : entries) s += e.data;
    return s;
}

}  // namespace vistelo::testing

#ifdef VISTELO_HAVE_HEIF
#include <libheif/heif.h>

namespace vistelo::testing {
namespace {
heif_error heif_write_to_string(heif_context*, const void* data, size_t size, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
}  // namespace

// An empty result means no HEVC encoder is available or a step failed, so callers have to check
// for it before using the bytes.
std::string heic_bytes(const Image& rgb) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
    std::string out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* img = nullptr;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok &&
        heif_image_create(int(rgb.width), int(rgb.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code ==
            heif_error_Ok) {
        heif_encoder_set_lossy_quality(enc, 95);
        heif_image_add_plane(img, heif_channel_interleaved, int(rgb.width), int(rgb.height), 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        // libheif chooses the plane's stride, which may exceed the row's bytes, so rows are copied
        // one at a time.
        for (std::uint32_t y = 0; y < rgb.height; ++y) std::memcpy(plane + std::size_t(y) * stride, rgb.row(y), rgb.stride());
        heif_writer writer{1, heif_write_to_string};
        if (heif_context_encode_image(ctx, img, enc, nullptr, &handle).code == heif_error_Ok)
            heif_context_write(ctx, &writer, &out);
    }
    // These pointers start as null, so just what was actually created is released, whichever step
    // failed.
    if (handle) heif_image_handle_release(handle);
    if (img) heif_image_release(img);
    if (enc) heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}
}  // namespace vistelo::testing
#else
namespace vistelo::testing {
// Built without libheif, the result is the same empty string as when no encoder is found, so
// callers need one check for both.
std::string heic_bytes(const Image&) { return {}; }
}  // namespace vistelo::testing
#endif
