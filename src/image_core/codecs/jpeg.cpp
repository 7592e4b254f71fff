/*
 * Decodes JPEGs whole or scaled down, from memory or from a descriptor, encodes them, and reads
 * their size and orientation from the headers alone. Each run of libjpeg calls sits in an inner
 * function with a jump point; a libjpeg error stores its text and jumps back there. The outer
 * functions own the objects the inner ones fill and turn a failure into an error value. Decodes
 * first check the header and the budget, then read row by row, converting CMYK as it comes. The
 * header-only reader repeats the decoder's checks, so the two must be changed together.
 */
#include "src/image_core/codecs/jpeg.hpp"

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/header_info.hpp"

namespace vistelo::image_core {
namespace {

// `pub` must stay the first member: libjpeg hands back a pointer to it, which the handlers cast to
// the whole struct. The 8 extra bytes in `message` make room for the "JPEG: " prefix.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 8];
    // Damaged data ends the decode with its warning's text instead of being filled in.
    bool refuse_damage = false;
};

// libjpeg requires that this does not return. The text goes into the struct because `buf` is gone
// after the jump.
void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char buf[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buf);
    std::snprintf(err->message, sizeof err->message, "JPEG: %s", buf);
    std::longjmp(err->jump, 1);
}

// Warnings about a header field the decoder reads past; every other one means picture data
// was missing or damaged and the decoder guessed it.
bool is_damage_warning(int code) {
    // The harmless codes are the ones listed, so a code not named here counts as damage.
    return code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM && code != JWRN_BOGUS_ICC;
}

// libjpeg gives warnings a negative level. They are counted as its own handler would, and end the
// decode only when `refuse_damage` is set.
void jpeg_emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    ++cinfo->err->num_warnings;
    if (reinterpret_cast<JpegError*>(cinfo->err)->refuse_damage && is_damage_warning(cinfo->err->msg_code))
        jpeg_error_exit(cinfo);
}

// Replaces libjpeg's handler that prints to stderr.
void jpeg_silent(j_common_ptr) {}

void init_error(jpeg_error_mgr* pub) {
    // Fills the whole table, so the replacements have to come after it.
    jpeg_std_error(pub);
    pub->error_exit = jpeg_error_exit;
    pub->emit_message = jpeg_emit_message;
    pub->output_message = jpeg_silent;
}

// The error manager points into the struct itself, so it is neither copied nor moved.
struct Decompress {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    // Set only after the create call returns. If that call fails and jumps out, the destructor
    // leaves the unfinished object alone.
    bool created = false;
    Decompress() {
        init_error(&err.pub);
        // Set before jpeg_create_decompress, which may already need to report an error.
        cinfo.err = &err.pub;
    }
    Decompress(const Decompress&) = delete;
    Decompress& operator=(const Decompress&) = delete;
    ~Decompress() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

bool is_cmyk(const jpeg_decompress_struct& c) {
    // YCCK is CMYK with three of its channels stored as luma and chroma; libjpeg can output both
    // as CMYK.
    return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
}

// The profile spread over APP2 segments, joined in order; null when it is not whole.
IccProfile saved_icc_profile(const jpeg_decompress_struct& c) {
    // The views point into memory libjpeg owns until the decompressor is destroyed; the result is
    // a copy. APP2 segments are there only if jpeg_save_markers asked for them before the header
    // was read.
    std::vector<std::string_view> payloads;
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 2)
            payloads.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
    }
    std::string joined = join_jpeg_icc_parts(payloads);
    if (joined.empty()) return nullptr;
    return std::make_shared<std::vector<std::uint8_t>>(joined.begin(), joined.end());
}

// Colour JPEGs keep their profile for the caller; CMYK ones are converted while decoding,
// through their profile when it is usable.
void take_profile(const jpeg_decompress_struct& c, bool cmyk_src, IccProfile& icc,
                  std::shared_ptr<const ColourTransform>& cmyk_transform) {
    icc = profile_for_samples(saved_icc_profile(c), c.jpeg_color_space == JCS_GRAYSCALE);
    // After the conversion the rows are sRGB, so the profile is dropped; left in place, it would
    // have them converted a second time. Without a transform the row loops use cmyk_row_to_rgb.
    if (cmyk_src) {
        cmyk_transform = cmyk_to_srgb(icc, c.saw_Adobe_marker);
        icc = nullptr;
    }
}

// Adobe writes inverted CMYK; others store it plain.
void cmyk_row_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool inverted) {
    for (std::size_t i = 0; i < n; ++i, in += 4, out += 3) {
        // Works on inverted values, where 255 is no ink, so each colour is its channel scaled by
        // black. Plain ink of 0, 255, 255, 0 turns into 255, 0, 0, 255 and gives pure red. Adding
        // 127 rounds the division: 200 and 128 give 25727 / 255 = 100.
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
        }
        out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

// One byte for each sample at full size, also when a scaled decode was asked for: 20000x10000 in
// three components is 600,000,000 bytes, over the default limit even at 1/8.
std::uint64_t header_limit_bytes(const jpeg_decompress_struct& c) {
    return std::uint64_t{c.image_width} * c.image_height * std::max(c.num_components, 1);
}

// A progressive (or multi-scan) decode keeps every DCT coefficient of the image: two bytes for
// each of the 64 in every block of every component.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& c) {
    // A single-scan baseline file is decoded as it is read and keeps no coefficients for the whole
    // image. The cast is there because libjpeg's query takes a non-const pointer.
    if (!c.progressive_mode && !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&c))) return 0;
    // With three unsubsampled components, a progressive 4000x3000 file has 500 * 375 blocks in
    // each, 24,000,000 bytes apiece and 72,000,000 in all: twice its RGB pixels.
    std::uint64_t total = 0;
    for (int i = 0; i < c.num_components; ++i)
        total += std::uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks * 64 * sizeof(JCOEF);
    return total;
}

// `remaining`: the bytes after the headers. Huffman coding spends at least one bit on every
// block of a scan, so data shorter than that cannot hold the image: refused before any
// buffer is taken (arithmetic coding has no such floor).
std::expected<void, std::string> check_header(const jpeg_decompress_struct& c, const DecodeLimits& limits,
                                              std::uint64_t remaining) {
    // Progressive files keep every coefficient in memory: bound the source size as well.
    if (header_limit_bytes(c) > limits.max_bytes)
        return check_dimensions(c.image_width, c.image_height, std::max(c.num_components, 1), limits);
    // The component with the fewest blocks sets the floor, as a scan may hold that one alone. A
    // grey 8000x8000 picture has 1,000,000 blocks and so needs at least 125,000 bytes. With no
    // components the minimum would stay at its starting value, hence the second test.
    if (!c.arith_code && c.num_components > 0) {
        std::uint64_t blocks = UINT64_MAX;
        for (int i = 0; i < c.num_components; ++i)
            blocks = std::min<std::uint64_t>(blocks, std::uint64_t{c.comp_info[i].width_in_blocks} *
                                                         c.comp_info[i].height_in_blocks);
        if (remaining < blocks / 8) return std::unexpected("JPEG: Premature end of JPEG file");
    }
    return {};
}



// All objects with destructors live in the caller's frame, so the longjmp skips none.
bool jpeg_full_inner(Decompress& d, Bytes data, Image& img, std::vector<std::uint8_t>& cmyk,
                     std::shared_ptr<const ColourTransform>& cmyk_transform, std::string& err,
                     const DecodeLimits& limits, bool rgba) {
    // Every libjpeg error below comes back to this point, with the text already in `message`. It
    // has to be set before the first libjpeg call.
    if (setjmp(d.err.jump)) {
        err = d.err.message;
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // Asked for before the header is read, since libjpeg otherwise drops these segments. 0xFFFF is
    // the longest a segment can be, so none is cut.
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    // The header has been read from one memory buffer, so what is left in it is what follows the
    // headers.
    if (auto ok = check_header(d.cinfo, limits, d.cinfo.src->bytes_in_buffer); !ok) {
        err = ok.error();
        return false;
    }
    const bool cmyk_src = is_cmyk(d.cinfo);
    take_profile(d.cinfo, cmyk_src, img.icc, cmyk_transform);
    const bool grey = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    // A request for RGBA is met only for colour files; grey still gives Gray8 and CMYK gives Rgb8,
    // so callers must look at the type.
    const bool to_rgba = rgba && !cmyk_src && !grey;
    d.cinfo.out_color_space = cmyk_src ? JCS_CMYK : grey ? JCS_GRAYSCALE : to_rgba ? JCS_EXT_RGBA : JCS_RGB;
    // Sets the output size that the limit check, the lease and the buffer depend on, without
    // starting the decode.
    jpeg_calc_output_dimensions(&d.cinfo);
    const PixelType type = grey ? PixelType::Gray8 : to_rgba ? PixelType::Rgba8 : PixelType::Rgb8;
    if (auto ok = check_dimensions(d.cinfo.output_width, d.cinfo.output_height, bytes_per_pixel(type), limits);
        !ok) {
        err = ok.error();
        return false;
    }
    {
        // Scoped so nothing with a destructor is alive when libjpeg may jump out below.
        auto lease = reserve_decode_memory(limits, std::uint64_t{d.cinfo.output_width} * d.cinfo.output_height *
                                                       bytes_per_pixel(type) + coefficient_bytes(d.cinfo));
        // The lease covers the pixels and, for progressive files, the coefficients. It is asked
        // for before jpeg_start_decompress, which is where libjpeg takes its large buffers.
        if (!lease) {
            err = "JPEG: " + lease.error();
            return false;
        }
        img.lease = std::move(*lease);
    }
    jpeg_start_decompress(&d.cinfo);
    img.width = d.cinfo.output_width;
    img.height = d.cinfo.output_height;
    img.type = type;
    // The buffer belongs to the caller's image, so a jump out of the row loop leaves it with an
    // owner.
    img.pixels.resize(img.stride() * img.height);
    if (cmyk_src) cmyk.resize(std::size_t{img.width} * 4);
    // libjpeg advances output_scanline itself with each row read.
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        std::uint8_t* dst = img.row(d.cinfo.output_scanline);
        if (cmyk_src) {
            JSAMPROW row = cmyk.data();
            jpeg_read_scanlines(&d.cinfo, &row, 1);
            // `dst` gets three bytes a pixel while the CMYK row has four, so the row goes through
            // a buffer of its own.
            if (cmyk_transform) convert_cmyk_row(*cmyk_transform, cmyk.data(), dst, img.width);
            else cmyk_row_to_rgb(cmyk.data(), dst, img.width, d.cinfo.saw_Adobe_marker);
        } else {
            JSAMPROW row = dst;
            jpeg_read_scanlines(&d.cinfo, &row, 1);
        }
    }
    // Reads on to the end marker, so damage after the last row is still reported to a decode that
    // refuses it.
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

int exif_orientation(const std::uint8_t* t, std::size_t n);

// Reads the file in blocks as the decoder asks, so a thumbnail never holds the whole file and
// stops reading once its rows are decoded.
struct FdSource {
    // First member for the same reason as in JpegError: fd_fill casts cinfo->src back to the whole
    // struct.
    jpeg_source_mgr pub;
    int fd = -1;
    std::uint8_t buffer[65536];
};

void fd_init(j_decompress_ptr) {}
void fd_term(j_decompress_ptr) {}

// Reads from the descriptor's current offset and moves it on. Called by libjpeg when its buffer is
// empty, and by fd_skip.
boolean fd_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<FdSource*>(cinfo->src);
    ssize_t n;
    do n = ::read(src->fd, src->buffer, sizeof src->buffer);
    while (n < 0 && errno == EINTR);
    // A read error is handled like the end of the file. The two bytes supplied let libjpeg finish
    // rather than ask forever.
    if (n <= 0) {
        // A truncated file ends as if an EOI marker followed, as libjpeg's own sources do.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<std::size_t>(n);
    return TRUE;
}

// Drops whole buffers until the rest lies in the current one: skipping 100,000 with 65,536
// buffered discards those, refills, and then steps over 34,464. Past the end, each refill still
// yields two bytes, so the loop comes to an end. Zero or less does nothing.
void fd_skip(j_decompress_ptr cinfo, long n) {
    auto* src = &cinfo->src[0];
    while (n > static_cast<long>(src->bytes_in_buffer)) {
        n -= static_cast<long>(src->bytes_in_buffer);
        fd_fill(cinfo);
    }
    if (n > 0) {
        src->next_input_byte += n;
        src->bytes_in_buffer -= static_cast<std::size_t>(n);
    }
}

void install_fd_source(j_decompress_ptr cinfo, FdSource* src) {
    src->pub.init_source = fd_init;
    src->pub.fill_input_buffer = fd_fill;
    src->pub.skip_input_data = fd_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = fd_term;
    // An empty buffer makes libjpeg's first request go to fd_fill. `src` must outlive the
    // decompressor, which keeps a pointer to it.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

// Other metadata such as XMP uses APP1 too, so the signature decides. The first EXIF segment wins,
// and 1 (upright) stands for none.
int saved_exif_orientation(const jpeg_decompress_struct& c) {
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return exif_orientation(m->data + 6, m->data_length - 6);
    return 1;
}

// Measured in scaled pixels; the rows run from y0 up to but not including y1.
struct CropPlan {
    JDIMENSION x0 = 0, width = 0, y0 = 0, y1 = 0;
};

// What a scaled decode is for: a thumbnail's centre square whose short side stays at least
// `min_side`, or (box set) the whole frame fitted into the box once oriented.
struct ScaleGoal {
    // Has no effect when the box is set: a box width above 0 is what selects the fitted mode.
    std::uint32_t min_side = 0;
    Size box{};
};

// The smallest n of n/8 whose output is at least `need` (libjpeg rounds scaled sides up).
unsigned scale_numerator(double w, double h, Size need) {
    // For 4000x3000 and a need of 256 each way, 1/8 gives 500x375 and is taken. A need of 400
    // fails on 375 and moves on to 2/8, 1000x750. A picture smaller than the need ends at 8/8, so
    // it is not enlarged.
    for (unsigned n = 1; n < 8; ++n)
        if (std::ceil(w * n / 8.0) >= need.width && std::ceil(h * n / 8.0) >= need.height) return n;
    return 8;
}

bool jpeg_scaled_inner(Decompress& d, Bytes data, FdSource* fd_source, const ScaleGoal& goal, ScaledSource& out,
                       Size& full, std::vector<std::uint8_t>& cmyk, std::shared_ptr<const ColourTransform>& transform,
                       std::string& err, const DecodeLimits& limits) {
    if (setjmp(d.err.jump)) {
        err = d.err.message;
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
    if (fd_source) install_fd_source(&d.cinfo, fd_source);
    else jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // APP1 carries the orientation and APP2 the profile; both must be requested before the header
    // is read.
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    std::uint64_t remaining = d.cinfo.src->bytes_in_buffer;
    if (fd_source) {
        // The descriptor has already moved past what sits in the buffer, so the two parts are
        // added. With 20,000 bytes of headers in a 1,000,000 byte file, one read leaves 45,536
        // buffered and 934,464 unread, 980,000 together. If the position or size cannot be had,
        // only the buffered part counts.
        struct stat st {};
        const off_t at = ::lseek(fd_source->fd, 0, SEEK_CUR);
        remaining += ::fstat(fd_source->fd, &st) == 0 && at >= 0 && st.st_size > at ? st.st_size - at : 0;
    }
    if (auto ok = check_header(d.cinfo, limits, remaining); !ok) {
        err = ok.error();
        return false;
    }
    // This, the profile flag and `full` are set before the early return below, so a caller gets
    // them even without pixels.
    out.orientation = saved_exif_orientation(d.cinfo);
    out.colours_need_profile = is_cmyk(d.cinfo) || (d.cinfo.jpeg_color_space == JCS_GRAYSCALE &&
                                                    profile_for_samples(saved_icc_profile(d.cinfo), true) != nullptr);
    const double w = d.cinfo.image_width, h = d.cinfo.image_height;
    full = {d.cinfo.image_width, d.cinfo.image_height};
    const bool whole = goal.box.width > 0;
    Size need{goal.min_side, goal.min_side};
    if (whole) {
        // Orientations 5 to 8 swap the sides, while the scale applies to the stored ones. A
        // 4000x3000 file with orientation 6 is shown as 3000x4000; a fitted 768x1024 is turned
        // back into a need of 1024x768, which leads to 3/8.
        const bool turned = out.orientation >= 5 && out.orientation <= 8;
        const Size shown = turned ? Size{full.height, full.width} : full;
        // Success with an empty image: the picture already fits, so nothing is decoded.
        if (shown.width <= goal.box.width && shown.height <= goal.box.height) return true;
        const Size fitted = fit_into(shown.width, shown.height, goal.box.width, goal.box.height);
        need = turned ? Size{fitted.height, fitted.width} : fitted;
    }
    // Must be set before jpeg_calc_output_dimensions, which works out the scaled size from it.
    d.cinfo.scale_num = scale_numerator(w, h, need);
    d.cinfo.scale_denom = 8;
    const bool cmyk_src = is_cmyk(d.cinfo);
    // The rows are converted as they come, before any filter mixes them: mixed first, colours
    // near the gamut's edge would come out several levels off.
    take_profile(d.cinfo, cmyk_src, out.image.icc, transform);
    // CMYK got its transform from take_profile. For the rest it is built for Rgb8, as grey is
    // output as RGB here too.
    if (!cmyk_src) transform = srgb_transform(out.image.icc, PixelType::Rgb8);
    // The rows leave here converted, so no profile may go with them.
    out.image.icc = nullptr;
    d.cinfo.out_color_space = cmyk_src ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(&d.cinfo);
    const double ws = d.cinfo.output_width, hs = d.cinfo.output_height;
    // The full image's centre square in scaled coordinates.
    Window square = whole ? Window{0, 0, w, h} : centre_square(d.cinfo.image_width, d.cinfo.image_height);
    // The true ratio rather than n/8, because scaled sides are rounded up: 4001 at 1/8 gives 501
    // pixels.
    const double fx = ws / w, fy = hs / h;
    Window win{square.left * fx, square.top * fy, square.width * fx, square.height * fy};
    // Keep a margin of the filter's reach around the window so edge taps match a full decode.
    const double reach = whole ? 0 : std::max(1.0, win.width / goal.min_side) + 2;
    CropPlan plan;
    // A 4000x3000 picture at 1/8 for a side of 256 has its square 375 wide at left 62.5. The reach
    // is 375 / 256 + 2, about 3.46, so the columns run from 59 to 441; rows are clamped to 0 and
    // 375. The fitted mode has no reach and keeps the whole frame.
    plan.x0 = static_cast<JDIMENSION>(std::max(0.0, std::floor(win.left - reach)));
    JDIMENSION x1 = static_cast<JDIMENSION>(std::min(ws, std::ceil(win.left + win.width + reach)));
    plan.width = x1 - plan.x0;
    plan.y0 = static_cast<JDIMENSION>(std::max(0.0, std::floor(win.top - reach)));
    plan.y1 = static_cast<JDIMENSION>(std::min(hs, std::ceil(win.top + win.height + reach)));
    // The full scaled width is counted, since libjpeg has not narrowed the rows yet.
    if (auto ok = check_dimensions(d.cinfo.output_width, plan.y1 - plan.y0, 3, limits); !ok) {
        err = ok.error();
        return false;
    }
    {
        // Only the cropped rows are held, plus every coefficient of a progressive file.
        auto lease = reserve_decode_memory(limits, std::uint64_t{d.cinfo.output_width} * (plan.y1 - plan.y0) * 3 +
                                                       coefficient_bytes(d.cinfo));
        if (!lease) {
            err = "JPEG: " + lease.error();
            return false;
        }
        out.image.lease = std::move(*lease);
    }
    jpeg_start_decompress(&d.cinfo);
    // Allowed only between the start and the first row. libjpeg moves x0 left to a block boundary,
    // widens the crop to match and updates output_width, so the image's width is read after this
    // call and not from the plan as first made.
    if (plan.width < d.cinfo.output_width) jpeg_crop_scanline(&d.cinfo, &plan.x0, &plan.width);
    // The rows above the window are passed over and take no space in the image.
    if (plan.y0 > 0) jpeg_skip_scanlines(&d.cinfo, plan.y0);
    out.image.width = d.cinfo.output_width;
    out.image.height = plan.y1 - plan.y0;
    out.image.type = PixelType::Rgb8;
    out.image.pixels.resize(out.image.stride() * out.image.height);
    if (cmyk_src) cmyk.resize(std::size_t{out.image.width} * 4);
    for (std::uint32_t y = 0; y < out.image.height; ++y) {
        if (cmyk_src) {
            JSAMPROW row = cmyk.data();
            jpeg_read_scanlines(&d.cinfo, &row, 1);
            if (transform) convert_cmyk_row(*transform, cmyk.data(), out.image.row(y), out.image.width);
            else cmyk_row_to_rgb(cmyk.data(), out.image.row(y), out.image.width, d.cinfo.saw_Adobe_marker);
        } else {
            JSAMPROW row = out.image.row(y);
            jpeg_read_scanlines(&d.cinfo, &row, 1);
            // Converted in place, as soon as the row arrives.
            if (transform) convert_pixels(*transform, PixelType::Rgb8, out.image.row(y), out.image.width);
        }
    }
    // Moves the window from the scaled picture to the cropped image, using x0 as libjpeg adjusted
    // it.
    win.left -= plan.x0;
    win.top -= plan.y0;
    out.window = win;
    // The rest of the file is not needed; destroying the decompressor aborts it.
    return true;
}

// Owns the encoder and its output. libjpeg allocates `buffer` with malloc, so it is released with
// free, which accepts null when nothing was written.
struct Compress {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    bool created = false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Compress() {
        init_error(&err.pub);
        cinfo.err = &err.pub;
    }
    Compress(const Compress&) = delete;
    Compress& operator=(const Compress&) = delete;
    ~Compress() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

bool jpeg_encode_inner(Compress& c, const Image& img, int quality, bool full_chroma, std::string& err) {
    if (setjmp(c.err.jump)) {
        err = c.err.message;
        return false;
    }
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    // With a null buffer libjpeg allocates one and replaces it as the output grows. Pointer and
    // size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
    c.cinfo.image_width = img.width;
    c.cinfo.image_height = img.height;
    const bool grey = img.type == PixelType::Gray8;
    const bool rgba = img.type == PixelType::Rgba8;
    // The input format has to be known before jpeg_set_defaults, which chooses the file's colour
    // space from it.
    c.cinfo.input_components = grey ? 1 : rgba ? 4 : 3;
    c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : rgba ? JCS_EXT_RGBA : JCS_RGB;  // alpha byte dropped
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, quality, TRUE);
    // The defaults store colour at half resolution in both directions; factors of 1 keep it in
    // full. This must follow jpeg_set_defaults, which would overwrite it.
    if (full_chroma) {
        for (int i = 0; i < c.cinfo.num_components; ++i) {
            c.cinfo.comp_info[i].h_samp_factor = 1;
            c.cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&c.cinfo, TRUE);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        // libjpeg's row type is not const, but the encoder only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(img.row(c.cinfo.next_scanline));
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

std::uint16_t rd16(const std::uint8_t* p, bool le) {
    return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t rd32(const std::uint8_t* p, bool le) {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 does not
    // fit in an int.
    return le ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                 std::uint32_t{p[3]} << 24)
              : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                 std::uint32_t{p[3]});
}

// `t` is the TIFF header inside the EXIF segment, and offsets count from it. Anything malformed
// gives 1, upright, rather than an error.
int exif_orientation(const std::uint8_t* t, std::size_t n) {
    if (n < 8) return 1;
    bool le;
    if (t[0] == 'I' && t[1] == 'I') le = true;
    else if (t[0] == 'M' && t[1] == 'M') le = false;
    else return 1;
    if (rd16(t + 2, le) != 42) return 1;
    std::uint32_t ifd = rd32(t + 4, le);
    // Compared by subtraction, after making sure `ifd` is not past the end, so a huge offset
    // cannot wrap around.
    if (ifd > n || n - ifd < 2) return 1;
    unsigned count = rd16(t + ifd, le);
    for (unsigned i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8 they start at 10,
        // 22, 34. Each is checked to lie inside the data before it is read, so a false count ends
        // the search.
        std::size_t e = ifd + 2 + std::size_t{i} * 12;
        if (e + 12 > n) return 1;
        if (rd16(t + e, le) == 0x0112) {
            if (rd16(t + e + 2, le) != 3) return 1;  // SHORT
            // A SHORT sits in the first two of the four value bytes in either byte order.
            int v = rd16(t + e + 8, le);
            return v >= 1 && v <= 8 ? v : 1;
        }
    }
    return 1;
}

std::expected<Image, std::string> decode_jpeg_full(Bytes data, const DecodeLimits& limits, bool rgba,
                                                   bool refuse_damage = false) {
    // What the inner function fills lives here, outside the reach of its jumps.
    std::string err;
    Image img;
    std::vector<std::uint8_t> cmyk;
    std::shared_ptr<const ColourTransform> cmyk_transform;
    Decompress d;
    d.err.refuse_damage = refuse_damage;
    if (!jpeg_full_inner(d, data, img, cmyk, cmyk_transform, err, limits, rgba)) return std::unexpected(err);
    return img;
}

// `data`, or the open file `fd` (>= 0) read as the decoder asks for bytes.
std::expected<ScaledSource, std::string> scaled_decode(Bytes data, int fd, const ScaleGoal& goal, Size& full,
                                                       const DecodeLimits& limits) {
    std::string err;
    ScaledSource out;
    std::vector<std::uint8_t> cmyk;
    // Kept on the heap for its 64 KiB buffer. It is declared before `d`, so it is still there when
    // the decompressor that points to it is destroyed.
    std::unique_ptr<FdSource> source;
    if (fd >= 0) {
        source = std::make_unique<FdSource>();
        source->fd = fd;
    }
    std::shared_ptr<const ColourTransform> transform;
    Decompress d;
    if (!jpeg_scaled_inner(d, data, source.get(), goal, out, full, cmyk, transform, err, limits))
        return std::unexpected(err);
    return out;
}

}  // namespace

std::expected<Image, std::string> decode_jpeg(Bytes data, const DecodeLimits& limits) {
    return decode_jpeg_full(data, limits, false);
}

// Only colour files gain the alpha channel; grey and CMYK ones come out as from decode_jpeg.
std::expected<Image, std::string> decode_jpeg_rgba8(Bytes data, const DecodeLimits& limits) {
    return decode_jpeg_full(data, limits, true);
}

// Fails on the first damage warning, where decode_jpeg would return the pixels libjpeg filled in.
std::expected<Image, std::string> decode_jpeg_intact(Bytes data, const DecodeLimits& limits) {
    return decode_jpeg_full(data, limits, false, true);
}

std::expected<ScaledSource, std::string> decode_jpeg_centre_scaled(Bytes data, std::uint32_t min_side,
                                                                   const DecodeLimits& limits) {
    Size full;
    // Raised to at least 1 because the crop margin divides by it.
    return scaled_decode(data, -1, {std::max<std::uint32_t>(min_side, 1)}, full, limits);
}

// Starts at the descriptor's current offset, without rewinding, and leaves it wherever the last
// read ended.
std::expected<ScaledSource, std::string> decode_jpeg_centre_scaled_fd(int fd, std::uint32_t min_side,
                                                                      const DecodeLimits& limits) {
    Size full;
    return scaled_decode({}, fd, {std::max<std::uint32_t>(min_side, 1)}, full, limits);
}

std::expected<FittedSource, std::string> decode_jpeg_fitted_fd(int fd, std::uint32_t box_width,
                                                               std::uint32_t box_height, const DecodeLimits& limits) {
    // A box width of 0 would otherwise select the centre-square mode, with a `min_side` of 0.
    if (box_width == 0 || box_height == 0) return std::unexpected("JPEG: empty box");
    FittedSource fitted;
    auto out = scaled_decode({}, fd, {0, {box_width, box_height}}, fitted.full, limits);
    if (!out) return std::unexpected(out.error());
    // Empty when the stored picture already fits the box; `full` still holds its size. The window
    // is not passed on because it covers the whole image.
    fitted.image = std::move(out->image);
    fitted.orientation = out->orientation;
    fitted.colours_need_profile = out->colours_need_profile;
    return fitted;
}

std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality, bool full_chroma) {
    if (image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8 && image.type != PixelType::Gray8)
        return std::unexpected("JPEG: only 8-bit RGB, RGBA or grey pixels can be encoded");
    // Caught here so that the caller gets this text instead of an error from inside libjpeg.
    if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION)
        return std::unexpected("JPEG: image size out of range for encoding");
    std::string err;
    Compress c;
    if (!jpeg_encode_inner(c, image, quality, full_chroma, err)) return std::unexpected(err);
    // Copied, since `c` frees the encoder's buffer on return.
    return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
}

namespace {

// One component as the frame header lists it: its id, sampling factors and quantisation table.
struct SofComponent {
    std::uint8_t id = 0, h = 0, v = 0, quant = 0;
};

// The checks libjpeg makes of a frame and its first scan before any coefficient is read (the
// frame's fields, the scan's components and progression, the tables the scan needs, the
// sampling its upsampler can do, the shortest data a scan can have): where one fails here, a
// decode fails too.
bool frame_decodes(const std::vector<SofComponent>& comps, Bytes sos, bool progressive, unsigned quant_defined,
                   std::uint32_t width, std::uint32_t height, std::uint64_t remaining) {
    const std::size_t n = sos.empty() ? 0 : sos[0];
    // A scan header has a count, two bytes for each component and three closing bytes: 10 in all
    // for three components.
    if (n < 1 || n > MAX_COMPS_IN_SCAN || sos.size() != 4 + 2 * n) return false;
    unsigned in_scan = 0, mcu_blocks = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t c = 0;
        while (c < comps.size() && comps[c].id != sos[1 + 2 * i]) ++c;
        // The component must be in the frame and may appear in the scan only once; `in_scan` has
        // one bit for each position in `comps`.
        if (c == comps.size() || (in_scan & 1u << c)) return false;
        in_scan |= 1u << c;
        mcu_blocks += comps[c].h * comps[c].v;
    }
    // Interleaved scans are limited in blocks per unit: 4:2:0 has 4 + 1 + 1 = 6. A scan of one
    // component is not interleaved, so the limit does not apply.
    if (n > 1 && mcu_blocks > D_MAX_BLOCKS_IN_MCU) return false;
    const unsigned ss = sos[1 + 2 * n], se = sos[2 + 2 * n], ah = sos[3 + 2 * n] >> 4, al = sos[3 + 2 * n] & 15;
    // A progressive scan starting at coefficient 0 must also end there. Others hold one component
    // and a range ending below 64. A refining scan adds exactly one bit, so ah = 2 needs al = 1.
    // Baseline files skip these tests.
    if (progressive && ((ss == 0 ? se != 0 : ss > se || se >= DCTSIZE2 || n != 1) || (ah != 0 && al != ah - 1) || al > 13))
        return false;
    unsigned max_h = 1, max_v = 1;
    for (const auto& c : comps) {
        max_h = std::max<unsigned>(max_h, c.h);
        max_v = std::max<unsigned>(max_v, c.v);
    }
    std::uint64_t blocks = UINT64_MAX;
    for (const auto& c : comps) {
        // Each component needs its quantisation table, and its sampling must divide the largest
        // evenly: factors of 3 and 2 together are refused.
        if (!(quant_defined & 1u << c.quant) || max_h % c.h != 0 || max_v % c.v != 0) return false;
        // Blocks rounded up: at a width of 1001 with 4:2:0, luma has 2017 / 16 = 126 across and
        // chroma 1016 / 16 = 63.
        const std::uint64_t w = (std::uint64_t{width} * c.h + max_h * DCTSIZE - 1) / (max_h * DCTSIZE);
        const std::uint64_t h = (std::uint64_t{height} * c.v + max_v * DCTSIZE - 1) / (max_v * DCTSIZE);
        blocks = std::min(blocks, w * h);
    }
    return remaining >= blocks / 8;  // as check_header: Huffman data spends a bit on every block
}

}  // namespace

// Gives an answer only when each check passes; every doubt yields none, which leaves the file to a
// real decode.
std::optional<HeaderInfo> jpeg_header_info(int fd, std::uint64_t file_size) {
    std::uint8_t m[4];
    std::size_t got = 0;
    if (!read_at(fd, 0, m, 2, got) || got != 2 || m[0] != 0xFF || m[1] != 0xD8) return std::nullopt;
    std::vector<SofComponent> comps;
    std::vector<std::uint8_t> body;
    std::uint32_t width = 0, height = 0;
    bool progressive = false, exif_seen = false;
    unsigned quant_defined = 0;
    int orientation = 1;
    // Segment by segment up to the first scan; anything libjpeg would read past or stop at
    // (bytes between segments, arithmetic coding, a lossless frame, ...) is left to a decode.
    for (std::uint64_t pos = 2;;) {
        if (!read_at(fd, pos, m, 4, got) || got < 2 || m[0] != 0xFF) return std::nullopt;
        if (m[1] == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        const std::uint8_t marker = m[1];
        // The length counts its own two bytes but not the marker. Fewer than four bytes read
        // become 0, which the next test refuses.
        const std::size_t len = got < 4 ? 0 : std::size_t{m[2]} << 8 | m[3];
        if (len < 2 || pos + 2 + len > file_size) return std::nullopt;
        const bool sof = marker >= 0xC0 && marker <= 0xC2;
        // Only the segments that matter are read; the others, such as profiles, are stepped over
        // by their length.
        if (sof || marker == 0xDB || marker == 0xDA || marker == 0xDD || (marker == 0xE1 && !exif_seen)) {
            body.resize(len - 2);
            if (!read_at(fd, pos + 4, body.data(), body.size(), got) || got != body.size()) return std::nullopt;
        }
        if (sof) {
            // A second frame header is refused, and the first byte must state 8 bits a sample.
            if (!comps.empty() || body.size() < 6 || body[0] != 8) return std::nullopt;
            height = std::uint32_t{body[1]} << 8 | body[2];
            width = std::uint32_t{body[3]} << 8 | body[4];
            const std::size_t n = body[5];
            if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION || n == 0 ||
                n > MAX_COMPONENTS || body.size() != 6 + 3 * n)
                return std::nullopt;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* c = body.data() + 6 + 3 * i;
                // The factors share a byte: 0x22 means 2 across and 2 down. The range check that
                // follows also rules out the zero that frame_decodes would divide by.
                const SofComponent comp{c[0], static_cast<std::uint8_t>(c[1] >> 4), static_cast<std::uint8_t>(c[1] & 15), c[2]};
                if (comp.h < 1 || comp.h > MAX_SAMP_FACTOR || comp.v < 1 || comp.v > MAX_SAMP_FACTOR || comp.quant >= NUM_QUANT_TBLS)
                    return std::nullopt;
                comps.push_back(comp);
            }
            progressive = marker == 0xC2;
        } else if (marker == 0xDB) {
            // One segment may hold several tables. Each starts with a byte whose low half is the
            // table's number and whose high half, when not zero, means two-byte entries, so 64 or
            // 128 bytes follow. Two plain tables take 130 bytes.
            for (std::size_t i = 0; i < body.size();) {
                const unsigned table = body[i] & 15, bytes = body[i] >> 4 ? 128 : 64;
                if (table >= NUM_QUANT_TBLS || body.size() - i - 1 < bytes) return std::nullopt;
                quant_defined |= 1u << table;
                i += 1 + bytes;
            }
        } else if (marker == 0xDD) {
            if (body.size() != 2) return std::nullopt;
        } else if (marker == 0xE1 && !exif_seen) {
            if (body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) {
                // Set only by a segment with the EXIF signature, so an XMP one before it is read
                // and passed over. The first EXIF segment counts, as in saved_exif_orientation.
                exif_seen = true;
                orientation = exif_orientation(body.data() + 6, body.size() - 6);
            }
        } else if (marker == 0xDA) {
            // The colour spaces libjpeg guesses for 1, 3 and 4 components; it converts no other.
            const std::size_t n = comps.size();
            // Also refuses a scan that comes before any frame header, when no components are
            // known.
            if (n != 1 && n != 3 && n != 4) return std::nullopt;
            if (!frame_decodes(comps, body, progressive, quant_defined, width, height, file_size - (pos + 2 + len)))
                return std::nullopt;
            // The types decode_jpeg gives: grey stays grey, and four components come out as RGB.
            return HeaderInfo{width, height, n == 1 ? PixelType::Gray8 : PixelType::Rgb8, orientation};
        } else if (marker != 0xC4 && marker != 0xFE && (marker < 0xE0 || marker > 0xEF)) {
            return std::nullopt;
        }
        pos += 2 + len;
    }
}

// Walks the segments of a file in memory, without libjpeg. Unlike jpeg_header_info it does not
// judge whether the file decodes: whatever stops the walk gives 1.
int jpeg_exif_orientation(Bytes data) {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 1;
    std::size_t pos = 2;
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF) return 1;
        std::uint8_t marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data starts: no EXIF before it
        std::size_t len = std::size_t{p[pos + 2]} << 8 | p[pos + 3];
        if (len < 2 || pos + 2 + len > n) return 1;
        const std::uint8_t* seg = p + pos + 4;
        std::size_t seg_len = len - 2;
        if (marker == 0xE1 && seg_len >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0)
            return exif_orientation(seg + 6, seg_len - 6);
        // The length leaves out the two marker bytes: a segment of length 16 at 2 is followed by
        // the next at 20.
        pos += 2 + len;
    }
    return 1;
}

}  // namespace vistelo::image_core
