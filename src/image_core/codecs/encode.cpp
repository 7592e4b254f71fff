/*
 * Turns a decoded Image into the finished bytes of one file, held in a string, or into an error
 * message. encode_image chooses the encoder by format and trims the carried metadata first; the
 * encoders can also be called on their own. Each one rejects an empty image, converts pixel types
 * its format or library cannot take, then either drives a library through callbacks that append to
 * memory or, for BMP and ICO, lays out the bytes itself. Library handles sit in small owner
 * structs, so every early error return also releases them. PNG has a second, threaded path for
 * quick saves, and GIF quantises only when an exact palette does not fit; the quantiser's
 * allocator hooks share process-wide state, so one quantisation runs at a time.
 */
#include "src/image_core/codecs/encode.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/tiff_stream.hpp"

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <gif_lib.h>
#include <jpeglib.h>
#include <libimagequant.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vistelo::image_core {
namespace {

// Low byte first whatever the host's byte order, as BMP and ICO store their fields: 0x1234 becomes
// 34 12.
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A pixel buffer shorter than stride times height counts as empty too, so past this check the
// encoders may read every row without testing again.
bool is_empty(const Image& img) { return img.width == 0 || img.height == 0 || img.pixels.size() < img.stride() * img.height; }

// ---- PNG ----

struct PngOut {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string bytes;
    std::string error;
    ~PngOut() {
        // The info struct may still be null here, when its creation was what failed.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// libpng requires that its error callback not return. The message is stored first, then the jump
// lands at the setjmp in png_write, which can only answer false; encode_png picks the text up from
// `error`.
void png_fail(png_structp png, png_const_charp msg) {
    auto* out = static_cast<PngOut*>(png_get_error_ptr(png));
    out->error = std::string("PNG: ") + (msg ? msg : "encoding failed");
    std::longjmp(png_jmpbuf(png), 1);
}
void png_warn(png_structp, png_const_charp) {}
// Called with each piece of output as libpng produces it; the pieces are joined in `bytes`.
void png_append(png_structp png, png_bytep data, png_size_t n) {
    static_cast<PngOut*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void png_flush_none(png_structp) {}

// Has to run before png_write_info, and inside the reach of png_write's setjmp, since any of these
// calls may raise a libpng error.
void png_set_metadata(PngOut& o, const CarriedMetadata& meta) {
    if (!meta.icc.empty()) {
        // A profile libpng finds malformed is a warning and left out, not a failed save.
        png_set_benign_errors(o.png, 1);
        png_set_iCCP(o.png, o.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(meta.icc.data()), static_cast<png_uint_32>(meta.icc.size()));
        // Strict again, so that the leniency covers the colour profile alone.
        png_set_benign_errors(o.png, 0);
    }
    if (!meta.exif.empty())
        png_set_eXIf_1(o.png, o.info, static_cast<png_uint_32>(meta.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(meta.exif.data())));
    if (!meta.xmp.empty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        // The iTXt keyword by which readers recognise an XMP packet.
        text.key = const_cast<char*>("XML:com.adobe.xmp");
        text.text = const_cast<char*>(meta.xmp.c_str());
        text.itxt_length = meta.xmp.size();
        text.lang = const_cast<char*>("");
        text.lang_key = const_cast<char*>("");
        png_set_text(o.png, o.info, &text, 1);
    }
}

// Everything between here and the return may leave by longjmp, which runs no destructors. Keep the
// locals plain, as they are now; whatever needs cleaning up belongs in PngOut, which lives in the
// caller's frame.
bool png_write(PngOut& o, const Image& img, PngEffort effort, const CarriedMetadata* meta) {
    if (setjmp(png_jmpbuf(o.png))) return false;
    png_set_write_fn(o.png, &o, png_append, png_flush_none);
    int colour = PNG_COLOR_TYPE_RGB;
    switch (channel_count(img.type)) {
        case 1: colour = PNG_COLOR_TYPE_GRAY; break;
        case 2: colour = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        case 3: colour = PNG_COLOR_TYPE_RGB; break;
        default: colour = PNG_COLOR_TYPE_RGB_ALPHA; break;
    }
    // 8 or 16: encode_png has already reduced float images to 8 bits.
    const int depth = bytes_per_sample(img.type) * 8;
    png_set_IHDR(o.png, o.info, img.width, img.height, depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One fixed filter spares libpng trying several for each row, and level 1 spares zlib most of
    // its search.
    if (effort == PngEffort::fast) {
        png_set_compression_level(o.png, 1);
        png_set_filter(o.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    }
    if (meta) png_set_metadata(o, *meta);
    png_write_info(o.png, o.info);
    // PNG stores 16-bit samples high byte first. On a little-endian host 0x1234 lies in memory as
    // 34 12, and the swap writes it as 12 34.
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(o.png);
    for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(o.png, const_cast<png_bytep>(img.row(y)));
    png_write_end(o.png, o.info);
    return true;
}

// ---- PNG, quick effort, in strips ----
//
// zlib's quickest level still takes 40 to 60 ms for a copied screen on one core. The rows are
// cut into strips that are compressed on their own threads, each ended on a byte boundary
// (a sync flush) so that their deflate streams join into one; each strip is its own IDAT chunk.

constexpr std::uint32_t kStripRows = 96;
// Bounds the number of threads as well, one per strip. An image of 1080 rows would make 11 strips
// of 96 rows and is held to 8; one of 300 rows makes 3.
constexpr unsigned kMostStrips = 8;

// High byte first, as PNG's integers and zlib's closing checksum need; the opposite of put32.
void put_be32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers the
// type as well, hence the 4 added to its size.
void put_chunk(std::string& out, const char* type, std::string_view data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // Kept as an offset because the appends may move the string's buffer; the pointer is taken
    // only after them.
    const std::size_t at = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + at);
    put_be32(out, static_cast<std::uint32_t>(crc32_z(0, bytes, data.size() + 4)));
}

// The result of one thread's work. Each thread writes only its own element, and the elements are
// read after the threads are joined.
struct Strip {
    std::string deflated;
    // 1 is where an Adler-32 checksum starts. Each strip begins its own, and they are combined
    // afterwards.
    uLong adler = 1;
    std::size_t length = 0;  // bytes before compression
    // Stays false if deflate_strip returns early, so a failed start is seen as a failed strip.
    bool ok = false;
};

// Rows [first, end) with the Up filter, as raw deflate data ending with a sync flush, or with
// the stream's end for the last strip.
void deflate_strip(const Image& img, std::uint32_t first, std::uint32_t end, Strip& strip) {
    z_stream z{};
    // Negative window bits ask for raw deflate with a 32 KiB window and no zlib header or trailer;
    // those may appear only once around the joined strips and are added by png_fast_in_strips.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    const std::size_t stride = img.stride();
    // One filter-type byte, then the filtered bytes of the row. The buffer is reused for each row.
    std::string row(stride + 1, '\0');
    row[0] = 2;  // Up
    // The output buffer is never swapped or grown during the loop, so it is sized for the whole
    // strip up front, with a little extra for the flush marker.
    strip.deflated.resize(deflateBound(&z, (stride + 1) * (end - first)) + 64);
    z.next_out = reinterpret_cast<Bytef*>(strip.deflated.data());
    z.avail_out = static_cast<uInt>(strip.deflated.size());
    bool ok = true;
    for (std::uint32_t y = first; y < end && ok; ++y) {
        const std::uint8_t* now = img.row(y);
        // The first row of the image has nothing above it. PNG treats that as zeros, so the Up
        // filter leaves the bytes as they are.
        if (y == 0) {
            std::memcpy(row.data() + 1, now, stride);
        } else {
            // Taken from the source image, so a strip's first row is filtered against the last row
            // of the strip before it without waiting for that thread. The difference wraps modulo
            // 256: 3 below 5 gives 254, and a reader adding 5 gets 3 back.
            const std::uint8_t* above = img.row(y - 1);
            for (std::size_t i = 0; i < stride; ++i) row[i + 1] = static_cast<char>(now[i] - above[i]);
        }
        // The checksum runs over the data before compression, filter byte included, because raw
        // deflate keeps no Adler-32 of its own.
        strip.adler = adler32_z(strip.adler, reinterpret_cast<const Bytef*>(row.data()), row.size());
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        const bool last = y + 1 == end;
        // Only the strip that reaches the bottom of the image closes the deflate stream. A final
        // block in an earlier strip would make a reader stop there and miss the rows after it.
        const int flush = !last ? Z_NO_FLUSH : end == img.height ? Z_FINISH : Z_SYNC_FLUSH;
        const int r = deflate(&z, flush);
        ok = z.avail_in == 0 && (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
    }
    // adler32_combine needs the uncompressed length of the later part.
    strip.length = (stride + 1) * (end - first);
    strip.deflated.resize(z.total_out);
    deflateEnd(&z);
    strip.ok = ok;
}

// Answers nothing when the image does not suit this path or a strip failed; encode_png then falls
// back to libpng, so neither case fails the save.
std::optional<std::string> png_fast_in_strips(const Image& img) {
    const unsigned channels = channel_count(img.type);
    // Samples must be 8-bit, as the header below states that depth and no bytes are swapped, and
    // there must be rows for at least two full strips, 192.
    if (bytes_per_sample(img.type) != 1 || img.height < 2 * kStripRows || img.stride() > (1u << 28)) return std::nullopt;
    // hardware_concurrency may answer 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::min({kMostStrips, cores, img.height / kStripRows});
    if (count < 2) return std::nullopt;
    std::vector<Strip> strips(count);
    // Where strip k begins. The product is taken in 64 bits, and neighbouring strips share a
    // bound, so no row is lost or repeated: 290 rows in 3 strips split at 0, 96, 193 and 290. The
    // last bound equals the height, which is how deflate_strip knows to finish the stream.
    auto bounds = [&](unsigned k) { return static_cast<std::uint32_t>(std::uint64_t{img.height} * k / count); };
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < count; ++k) {
        helpers.emplace_back([&, k] { deflate_strip(img, bounds(k), bounds(k + 1), strips[k]); });
    }
    // The calling thread takes the first strip itself, so one helper fewer is started.
    deflate_strip(img, 0, bounds(1), strips[0]);
    // The helpers hold references to this function's locals, so they must all end before any
    // return below.
    for (auto& t : helpers) t.join();
    uLong adler = strips[0].adler;
    std::size_t total = 0;
    for (unsigned k = 0; k < count; ++k) {
        if (!strips[k].ok) return std::nullopt;
        // Gives the checksum of the joined data from those of its parts, without reading the rows
        // again. The order matters: the strip being added must be the one that follows.
        if (k > 0) adler = adler32_combine(adler, strips[k].adler, static_cast<z_off_t>(strips[k].length));
        total += strips[k].deflated.size();
    }
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    std::string out(kSignature, 8);
    // 12 bytes of length, type and CRC for each IDAT; the 64 cover the signature (8), IHDR (25),
    // IEND (12), zlib header (2) and checksum (4), 51 in all.
    out.reserve(total + 64 + 12 * count);
    std::string header;
    put_be32(header, img.width);
    put_be32(header, img.height);
    // PNG's colour types: 0 grey, 4 grey with alpha, 2 RGB, 6 RGB with alpha.
    const char colour = channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6;
    // Bit depth 8, the colour type, then the standard compression and filter methods and no
    // interlacing.
    header += std::string{'\x08', colour, '\0', '\0', '\0'};
    put_chunk(out, "IHDR", header);
    for (unsigned k = 0; k < count; ++k) {
        std::string& data = strips[k].deflated;
        if (k == 0) data.insert(0, "\x78\x01", 2);  // zlib header: deflate, 32 KiB window, fastest
        // Closes the zlib stream, so it goes after the last strip only. Readers join the data of
        // all IDAT chunks before inflating, so the header in the first and this in the last frame
        // one stream.
        if (k + 1 == count) put_be32(data, static_cast<std::uint32_t>(adler));
        put_chunk(out, "IDAT", data);
    }
    put_chunk(out, "IEND", {});
    return out;
}

// ---- GIF ----

struct GifOut {
    std::string bytes;
};
// giflib compares the returned count with the one it asked for; returning `n` reports a full
// write.
int gif_append(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<GifOut*>(gif->UserData)->bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    return n;
}
// Closes the file on early error returns. On success encode_gif takes the handle out and closes it
// itself.
struct GifWriter {
    GifFileType* gif = nullptr;
    ~GifWriter() {
        if (gif) {
            int err = 0;
            EGifCloseFile(gif, &err);
        }
    }
};
struct ColourMap {
    ColorMapObject* map = nullptr;
    ~ColourMap() {
        if (map) GifFreeMapObject(map);
    }
};
// GifErrorString answers null for a code it does not know.
std::string gif_error(int code) {
    const char* msg = GifErrorString(code);
    return std::string("GIF: ") + (msg ? msg : "encoding failed");
}

// The quantiser's blocks, taken through its allocator hooks. It loses some itself: above 4 Mpx
// it takes its per-thread row buffer anew on each pass without freeing the last one.
std::mutex liq_blocks_mutex;
// Blocks taken and not yet given back. Guarded by the mutex above, as the quantiser may allocate
// from several threads.
std::unordered_set<void*> liq_blocks;

void* liq_take(std::size_t bytes) {
    void* p = std::malloc(bytes);  // 16-byte aligned, as the quantiser's own allocator gives
    if (p) {
        std::lock_guard lock(liq_blocks_mutex);
        liq_blocks.insert(p);
    }
    return p;
}

// The block leaves the set before it is freed. The other way round, another thread could be handed
// the same address in between and record it, and this erase would then drop the record of a live
// block.
void liq_give(void* p) {
    {
        std::lock_guard lock(liq_blocks_mutex);
        liq_blocks.erase(p);
    }
    std::free(p);
}

// One quantisation at a time, since the hooks cannot tell two apart: what is still taken once
// its handles are destroyed is freed with them.
struct LiqHandles {
    static inline std::mutex one_at_a_time;
    // Held through the whole destructor body, since members are destroyed after it: the next
    // quantisation cannot add blocks until the leftovers are gone.
    std::lock_guard<std::mutex> turn{one_at_a_time};
    liq_attr* attr = nullptr;
    liq_image* image = nullptr;
    liq_result* result = nullptr;
    ~LiqHandles() {
        if (result) liq_result_destroy(result);
        if (image) liq_image_destroy(image);
        if (attr) liq_attr_destroy(attr);
        // By now the library has given back what it still knew of, so whatever remains in the set
        // has no owner. It is freed directly, because liq_give would lock this same mutex and
        // change the set during the loop.
        std::lock_guard lock(liq_blocks_mutex);
        for (void* p : liq_blocks) std::free(p);
        liq_blocks.clear();
    }
};

// One byte per pixel, row after row without padding, each an index into a palette of at most 256
// entries.
struct Indexed {
    std::vector<std::uint8_t> indices;
    std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA; alpha 0 marks the transparent entry
};

// Exact palette when the picture has at most 256 colours; none otherwise.
std::optional<Indexed> exact_palette(const PixelBytes& rgba, std::size_t n) {
    // Palette entries are numbered in the order their colours first appear.
    Indexed out;
    out.indices.resize(n);
    std::unordered_map<std::uint32_t, std::uint8_t> seen;
    seen.reserve(512);
    std::uint32_t last = 0;
    std::uint8_t last_index = 0;
    // Needed because 0 is also the key of a transparent pixel: without the flag, a picture
    // starting with one would match the initial `last` and get an index with no palette entry
    // behind it.
    bool have_last = false;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t key;
        // The four bytes as one number. Only equality is tested, so the host's byte order does not
        // matter.
        std::memcpy(&key, rgba.data() + i * 4, 4);
        // Runs of one colour skip the hash lookup.
        if (have_last && key == last) {
            out.indices[i] = last_index;
            continue;
        }
        auto it = seen.find(key);
        if (it == seen.end()) {
            // This pixel would be the 257th colour, more than a byte can index.
            if (out.palette.size() == 256) return std::nullopt;
            const std::uint8_t* p = rgba.data() + i * 4;
            it = seen.emplace(key, static_cast<std::uint8_t>(out.palette.size())).first;
            out.palette.push_back({p[0], p[1], p[2], p[3]});
        }
        out.indices[i] = it->second;
        last = key;
        last_index = it->second;
        have_last = true;
    }
    return out;
}

std::expected<Indexed, std::string> quantise(PixelBytes& rgba, std::uint32_t w, std::uint32_t h) {
    // Waits here for any other quantisation to end, and keeps the turn until this function
    // returns.
    LiqHandles q;
    q.attr = liq_attr_create_with_allocator(liq_take, liq_give);
    if (!q.attr) return std::unexpected("GIF: cannot start the palette quantiser");
    liq_set_max_colors(q.attr, 256);
    // The image refers to the caller's pixels rather than copying them, so `rgba` must stay
    // unchanged until the remapping below is done.
    q.image = liq_image_create_rgba(q.attr, rgba.data(), static_cast<int>(w), static_cast<int>(h), 0);
    if (!q.image) return std::unexpected("GIF: the palette quantiser refused the image");
    if (liq_image_quantize(q.image, q.attr, &q.result) != LIQ_OK)
        return std::unexpected("GIF: palette quantisation failed");
    // Applies to the remapping, so it has to be set before it.
    liq_set_dithering_level(q.result, 1.0f);
    Indexed out;
    out.indices.resize(std::size_t{w} * h);
    if (liq_write_remapped_image(q.result, q.image, out.indices.data(), out.indices.size()) != LIQ_OK)
        return std::unexpected("GIF: palette remapping failed");
    // Read after the remapping, which may still adjust the palette; fetched earlier, it could
    // differ from the colours the indices were chosen for.
    const liq_palette* pal = liq_get_palette(q.result);
    for (unsigned i = 0; i < pal->count; ++i)
        out.palette.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a});
    return out;
}

}  // namespace

std::expected<std::string, std::string> encode_jpeg_444(const Image& image, int quality) {
    if (is_empty(image)) return std::unexpected("JPEG: empty image");
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return std::unexpected("JPEG: images wider or taller than 65535 pixels cannot be written");
    // Declared out here because `src` may point at it until the encoder returns.
    Image converted;
    const Image* src = &image;
    if (image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) {
        converted = to_rgb8(image);
        src = &converted;
    }
    // Out-of-range qualities are pulled in rather than refused: 0 becomes 1 and 150 becomes 100.
    return encode_jpeg(*src, std::clamp(quality, 1, 100), true);
}

std::expected<std::string, std::string> encode_png(const Image& image, PngEffort effort, const CarriedMetadata* meta) {
    if (is_empty(image)) return std::unexpected("PNG: empty image");
    Image converted;
    const Image* src = &image;
    // PNG has no float samples. Alpha is kept when the image has it.
    if (image.type == PixelType::RgbF32 || image.type == PixelType::RgbaF32) {
        converted = image.type == PixelType::RgbF32 ? to_rgb8(image) : to_rgba8(image);
        src = &converted;
    }
    // The strip path writes no metadata, so it is taken only when none was passed; even an empty
    // `meta` goes through libpng.
    if (effort == PngEffort::fast && meta == nullptr) {
        if (auto quick = png_fast_in_strips(*src)) return std::move(*quick);
    }
    PngOut o;
    // libpng keeps the address of `o` for its callbacks, so `o` must stay where it is until the
    // writing is over.
    o.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &o, png_fail, png_warn);
    if (!o.png) return std::unexpected("PNG: out of memory");
    o.info = png_create_info_struct(o.png);
    if (!o.info) return std::unexpected("PNG: out of memory");
    if (!png_write(o, *src, effort, meta)) return std::unexpected(o.error);
    return std::move(o.bytes);
}

std::expected<std::string, std::string> encode_gif(const Image& image) {
    if (is_empty(image)) return std::unexpected("GIF: empty image");
    if (image.width > 65535 || image.height > 65535)
        return std::unexpected("GIF: images wider or taller than 65535 pixels cannot be written");
    Image rgba = to_rgba8(image);
    const std::size_t n = std::size_t{rgba.width} * rgba.height;
    // GIF transparency is one bit: every see-through pixel becomes the one transparent colour.
    for (std::size_t i = 0; i < n; ++i) {
        // Alpha 127 turns into four zero bytes and 128 into full opacity. Clearing the colour too
        // makes all see-through pixels equal, so together they use one palette entry instead of
        // many.
        std::uint8_t* p = rgba.pixels.data() + i * 4;
        if (p[3] < 128) std::memset(p, 0, 4);
        else p[3] = 255;
    }
    std::optional<Indexed> indexed = exact_palette(rgba.pixels, n);
    if (!indexed) {
        auto q = quantise(rgba.pixels, rgba.width, rgba.height);
        if (!q) return std::unexpected(q.error());
        indexed = std::move(*q);
    }
    int transparent = -1;
    // A GIF colour table holds a power of two of entries, from 2 to 256: 5 colours need a table of
    // 8, and the 3 spare ones stay black.
    int size = 2;
    while (size < static_cast<int>(indexed->palette.size())) size *= 2;
    std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < indexed->palette.size(); ++i) {
        const auto& e = indexed->palette[i];
        colours[i] = GifColorType{e[0], e[1], e[2]};
        // The first see-through entry becomes the transparent index; -1 means there is none.
        if (e[3] < 128 && transparent < 0) transparent = static_cast<int>(i);
    }
    if (transparent >= 0) {
        // Every palette entry with low alpha maps to the one transparent index.
        std::array<std::uint8_t, 256> remap{};
        for (std::size_t i = 0; i < 256; ++i) remap[i] = static_cast<std::uint8_t>(i);
        for (std::size_t i = 0; i < indexed->palette.size(); ++i)
            if (indexed->palette[i][3] < 128) remap[i] = static_cast<std::uint8_t>(transparent);
        // A quantised palette may hold several low-alpha entries, but a frame can name only one
        // transparent index, so the others would show as solid colour.
        for (auto& v : indexed->indices) v = remap[v];
    }
    ColourMap map;
    map.map = GifMakeMapObject(size, colours.data());
    if (!map.map) return std::unexpected("GIF: out of memory");
    // Declared before the writer and so destroyed after it: closing the file on an error path may
    // still append here.
    GifOut out;
    GifWriter w;
    int err = 0;
    w.gif = EGifOpen(&out, gif_append, &err);
    if (!w.gif) return std::unexpected(gif_error(err));
    // GIF89a is the version that defines the graphics control extension used below. It is set
    // before the screen descriptor, as the header is written with it.
    EGifSetGifVersion(w.gif, true);
    if (EGifPutScreenDesc(w.gif, static_cast<int>(rgba.width), static_cast<int>(rgba.height), 8, 0, map.map) == GIF_ERROR)
        return std::unexpected(gif_error(w.gif->Error));
    // Written ahead of the image descriptor, because a graphics control applies to the image that
    // follows it.
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = 0;
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(w.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR)
            return std::unexpected(gif_error(w.gif->Error));
    }
    if (EGifPutImageDesc(w.gif, 0, 0, static_cast<int>(rgba.width), static_cast<int>(rgba.height), false, nullptr) ==
        GIF_ERROR)
        return std::unexpected(gif_error(w.gif->Error));
    for (std::uint32_t y = 0; y < rgba.height; ++y) {
        if (EGifPutLine(w.gif, indexed->indices.data() + std::size_t{y} * rgba.width, static_cast<int>(rgba.width)) ==
            GIF_ERROR)
            return std::unexpected(gif_error(w.gif->Error));
    }
    // Closing writes the end of the file and can fail, so it is done by hand to report the error.
    // The handle is cleared first, or the destructor would close it a second time.
    GifFileType* gif = w.gif;
    w.gif = nullptr;
    if (EGifCloseFile(gif, &err) == GIF_ERROR) return std::unexpected(gif_error(err));
    return std::move(out.bytes);
}

std::expected<std::string, std::string> encode_bmp(const Image& image) {
    if (is_empty(image)) return std::unexpected("BMP: empty image");
    // BMP stores both sides as signed 32-bit numbers, and a negative height would mean rows from
    // the top down.
    if (image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) return std::unexpected("BMP: image too large");
    const bool alpha = has_alpha(image.type);
    const Image px = alpha ? to_rgba8(image) : to_rgb8(image);
    const unsigned bpp = alpha ? 4 : 3;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, stored as 16.
    const std::uint64_t row_bytes = (std::uint64_t{px.width} * bpp + 3) / 4 * 4;
    // The plain 40-byte info header, or the 108-byte version 4 header, which has fields for an
    // alpha mask and a colour space.
    const std::uint32_t header = alpha ? 108 : 40;
    const std::uint64_t data = row_bytes * px.height;
    // Summed in 64 bits, so a file too large for the 32-bit size field is caught below instead of
    // wrapping. The 14 is the file header.
    const std::uint64_t total = 14 + header + data;
    if (total > 0xFFFFFFFFULL) return std::unexpected("BMP: image too large for the format");
    std::string s;
    s.reserve(static_cast<std::size_t>(total));
    s += "BM";
    put32(s, static_cast<std::uint32_t>(total));
    put32(s, 0);
    // Where the pixels start: byte 54 without alpha, 122 with it.
    put32(s, 14 + header);
    put32(s, header);
    put32(s, px.width);
    put32(s, px.height);  // positive: rows bottom-up
    put16(s, 1);
    put16(s, static_cast<std::uint16_t>(bpp * 8));
    put32(s, alpha ? 3 : 0);  // BI_BITFIELDS with the masks below, else BI_RGB
    put32(s, static_cast<std::uint32_t>(data));
    put32(s, 2835);  // 72 dpi
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    if (alpha) {
        // Red, green, blue and alpha masks over each pixel read as a little-endian 32-bit number.
        // They match the blue, green, red, alpha byte order written below.
        put32(s, 0x00FF0000);
        put32(s, 0x0000FF00);
        put32(s, 0x000000FF);
        put32(s, 0xFF000000);
        put32(s, 0x73524742);  // 'sRGB'
        // Completes the 108 bytes: 40 of common fields, 16 of masks, 4 of colour space and these
        // 48.
        s.append(36 + 12, '\0');  // endpoints and gamma, unused for sRGB
    }
    // The loop writes only the pixel bytes, so the padding at the end stays zero for each row.
    std::string row(static_cast<std::size_t>(row_bytes), '\0');
    // Tests before it decrements, so the unsigned counter runs from the last row down to 0 and
    // stops there.
    for (std::uint32_t y = px.height; y-- > 0;) {
        const std::uint8_t* src = px.row(y);
        for (std::uint32_t x = 0; x < px.width; ++x) {
            const std::uint8_t* p = src + std::size_t{x} * bpp;
            char* d = row.data() + std::size_t{x} * bpp;
            d[0] = static_cast<char>(p[2]);
            d[1] = static_cast<char>(p[1]);
            d[2] = static_cast<char>(p[0]);
            if (alpha) d[3] = static_cast<char>(p[3]);
        }
        s += row;
    }
    return s;
}

std::expected<std::string, std::string> encode_tiff(const Image& image, const CarriedMetadata* meta) {
    if (is_empty(image)) return std::unexpected("TIFF: empty image");
    TiffStream out;
    out.writing = true;
    TiffHandle w;
    // The stream's own message says more than the general one, so it is preferred when there is
    // one.
    auto fail = [&](std::string fallback) {
        return std::unexpected(out.error.empty() ? "TIFF: " + fallback : out.error);
    };
    // Big TIFF only when the pixels alone approach the classic format's 4 GiB offsets.
    const bool big = image.pixels.size() > 0xF0000000ULL;
    // Written in the byte order of the EXIF it is to carry, so that block's values move as they are.
    const bool big_endian = meta && meta->exif.starts_with("MM");
    // In the mode, 8 selects Big TIFF, and b or l the big- or little-endian byte order.
    if (!open_tiff_stream(w, out, big ? (big_endian ? "w8b" : "w8l") : (big_endian ? "wb" : "wl")))
        return fail("cannot start the encoder");
    TIFF* tif = w.tif;
    const unsigned ch = channel_count(image.type);
    const unsigned bits = bytes_per_sample(image.type) * 8;
    const bool is_float = image.type == PixelType::RgbF32 || image.type == PixelType::RgbaF32;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(ch));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    // One or two channels are grey with 0 as black; three or four are RGB.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(ch >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_LZW));
    // The tag belongs to the LZW codec, so it can be set only after the compression. Float samples
    // need a predictor of their own.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(is_float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
    // Declares the extra channel as alpha that has not been multiplied into the colours.
    if (has_alpha(image.type)) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (meta && !meta->icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(meta->icc.size()), meta->icc.data());
    if (meta && !meta->xmp.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(meta->xmp.size()), meta->xmp.data());
    // The default depends on the row size, so it is asked for after the dimensions and sample
    // layout are set.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // The predictor works in place, so each row goes through a scratch copy.
    std::vector<std::uint8_t> row(image.stride());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.row(y), row.size());
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return fail("cannot write pixel data");
    }
    if (!TIFFWriteDirectory(tif)) return fail("cannot write the directory");
    w.close();
    // Closing may still write, and a failure there shows only in the stream's error text.
    if (!out.error.empty()) return std::unexpected(out.error);
    // The EXIF is added to the finished bytes, so it waits until the file is closed. A Big TIFF
    // goes without it.
    if (meta && !meta->exif.empty() && !big) add_tiff_exif(out.output, meta->exif);
    return std::move(out.output);
}

std::expected<std::string, std::string> encode_webp_lossless(const Image& image, const CarriedMetadata* meta) {
    if (is_empty(image)) return std::unexpected("WebP: empty image");
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return std::unexpected("WebP: images wider or taller than 16383 pixels cannot be written");
    const bool alpha = has_alpha(image.type);
    Image converted;
    const Image* src = &image;
    // The two encoder calls below take 8-bit RGB or RGBA only, so grey, 16-bit and float images
    // are converted.
    if (image.type != (alpha ? PixelType::Rgba8 : PixelType::Rgb8)) {
        converted = alpha ? to_rgba8(image) : to_rgb8(image);
        src = &converted;
    }
    std::uint8_t* data = nullptr;
    const int w = static_cast<int>(src->width), h = static_cast<int>(src->height);
    const int stride = static_cast<int>(src->stride());
    const std::size_t n = alpha ? WebPEncodeLosslessRGBA(src->pixels.data(), w, h, stride, &data)
                                : WebPEncodeLosslessRGB(src->pixels.data(), w, h, stride, &data);
    if (n == 0 || !data) {
        WebPFree(data);
        return std::unexpected("WebP: encoding failed");
    }
    // The buffer belongs to libwebp, so its bytes are copied out before it is freed.
    std::string out(reinterpret_cast<const char*>(data), n);
    WebPFree(data);
    if (meta) return add_webp_metadata(out, *meta);
    return out;
}

std::expected<std::string, std::string> encode_ico(const Image& image) {
    if (is_empty(image)) return std::unexpected("ICO: empty image");
    if (image.width > 256 || image.height > 256)
        return std::unexpected("ICO: images wider or taller than 256 pixels cannot be written");
    // Converted to RGBA even when the image has no alpha, to agree with the 32 bits per pixel the
    // entry states.
    auto png = encode_png(to_rgba8(image));
    if (!png) return std::unexpected("ICO: " + png.error());
    std::string s;
    put16(s, 0);
    put16(s, 1);  // icon
    put16(s, 1);  // one entry
    // A side is stored in one byte, where 0 stands for 256; 48 is stored as 48.
    s.push_back(static_cast<char>(image.width == 256 ? 0 : image.width));
    s.push_back(static_cast<char>(image.height == 256 ? 0 : image.height));
    s.push_back(0);  // no palette
    s.push_back(0);
    put16(s, 1);   // planes
    put16(s, 32);  // bits per pixel
    put32(s, static_cast<std::uint32_t>(png->size()));
    // Where the PNG starts: after the 6-byte file header and this one 16-byte entry.
    put32(s, 22);
    s += *png;
    return s;
}

std::expected<std::string, std::string> encode_image(const Image& image, Format format,
                                                     const CarriedMetadata& carried) {
    // A copy, since the next step may change it and the caller's metadata must stay as it was.
    CarriedMetadata meta = carried;
    // True when the file will hold grey samples: PNG and TIFF keep an image's one or two channels,
    // while JPEG and WebP get theirs converted to RGB.
    meta.keep_profile_only_for((format == Format::Png || format == Format::Tiff) && channel_count(image.type) <= 2);
    switch (format) {
        case Format::Jpeg: {
            auto jpeg = encode_jpeg_444(image, 92);
            // The JPEG encoder writes no metadata, so the segments are inserted into its finished
            // bytes; an error or empty metadata passes straight through.
            if (!jpeg || meta.empty()) return jpeg;
            return insert_jpeg_segments(*jpeg, jpeg_segments_for(meta));
        }
        case Format::Png: return encode_png(image, PngEffort::standard, &meta);
        case Format::Gif: return encode_gif(image);
        case Format::Bmp: return encode_bmp(image);
        case Format::Tiff: return encode_tiff(image, &meta);
        case Format::WebP: return encode_webp_lossless(image, &meta);
        case Format::Ico: return encode_ico(image);
        default: break;
    }
    return std::unexpected("no encoder for the " + std::string(format_name(format)) + " format");
}

}  // namespace vistelo::image_core
