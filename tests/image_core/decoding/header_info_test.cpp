// What the headers tell of a picture against what a whole decode of the same file gives: the
// same size and pixel type whenever the headers answer, and no answer where the decode fails.
#include "src/image_core/codecs/header_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "src/commands/image/rendition.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vistelo;
using namespace vistelo::testing;
using image_core::Format;

namespace {

std::string be32s(std::uint32_t v) {
    std::string s(4, '\0');
    put_be32(s, 0, v);
    return s;
}

// `png` with a chunk of `type` and `body` inserted before its first IDAT.
std::string with_chunk(std::string png, const std::string& type, const std::string& body) {
    // Type and body are joined first because the CRC covers both, but not the length.
    std::string chunk = type + body;
    const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size()));
    // The search finds the type field, and the chunk begins 4 bytes earlier with its length. In a
    // palette PNG this spot comes after PLTE, where tRNS has to be. `png` must contain an IDAT.
    png.insert(png.find("IDAT") - 4, be32s(static_cast<std::uint32_t>(body.size())) + chunk + be32s(crc));
    return png;
}

// Low byte first; bits above the 24th are dropped. 639 is 0x27F and becomes 7F 02 00.
std::string le24(std::uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF)}; }
std::string le32s(std::uint32_t v) {
    std::string s(4, '\0');
    put_le32(s, 0, v);
    return s;
}

// A two-frame animation on a canvas wider than its first frame, the frames taken from lossless
// stills (their image chunks without the RIFF header).
std::string animated_webp(std::uint32_t canvas_w, std::uint32_t canvas_h, const Image& frame) {
    const std::string still = webp_bytes(frame, true);
    const std::string image_chunk = still.substr(12);
    // Sixteen bytes come before the picture: offsets x and y at 0, width and height minus one, 100
    // ms of duration and a flags byte. The image chunk is already padded to an even length, so the
    // ANMF chunk needs no padding.
    std::string anmf = le24(0) + le24(0) + le24(frame.width - 1) + le24(frame.height - 1) + le24(100) + '\0' + image_chunk;
    const std::string one = "ANMF" + le32s(static_cast<std::uint32_t>(anmf.size())) + anmf;
    std::string body = "WEBP";
    // 0x12 sets the alpha flag (0x10) and the animation flag (0x02). Three reserved bytes follow,
    // then the canvas minus one, so 40 by 30 is stored as 39 and 29.
    body += "VP8X" + le32s(10) + std::string(1, '\x12') + std::string(3, '\0') + le24(canvas_w - 1) + le24(canvas_h - 1);
    // Four bytes of background colour and two of loop count; a count of zero repeats without end.
    body += "ANIM" + le32s(6) + std::string(6, '\0');
    body += one + one;
    // The RIFF size includes the "WEBP" tag, which is why the body starts with it.
    return "RIFF" + le32s(static_cast<std::uint32_t>(body.size())) + body;
}

Image rgba(std::uint32_t w, std::uint32_t h) {
    // Alpha changes across the picture, so an encoder cannot drop it as fully opaque.
    return make_image(w, h, PixelType::Rgba8, [](auto x, auto y, auto c) { return c == 3 ? (x * 40 + y) % 256 : x * 9 + c; });
}

// Owns the descriptor and closes it at the end of the scope, so it must not be copied. If the open
// fails, `fd` stays negative and `size` stays 0, which the test checks before use.
struct Opened {
    int fd = -1;
    std::uint64_t size = 0;
    explicit Opened(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    }
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TEST(HeaderInfo, MatchesTheWholeDecodeOfEveryFormat) {
    const Image rgb = gradient_rgb(37, 21);
    const Image grey = make_image(19, 11, PixelType::Gray8, [](auto x, auto y, auto) { return x * 7 + y; });
    // Adding x, y and c modulo 3 leaves three distinct colours, few enough for a palette.
    const Image few = make_image(7, 5, PixelType::Rgb8, [](auto x, auto y, auto c) { return (x + y + c) % 3 * 100; });
    const std::uint8_t ink[4] = {10, 200, 30, 40};
    const std::string jpeg = jpeg_bytes(gradient_rgb(640, 480));
    const std::string png = png_bytes(rgb);
    const std::string lossy = webp_bytes(rgb, false);
    const std::string gif = gif_bytes(4, 3, std::vector<std::uint8_t>(12, 1), {0, 0xFF0000}, 0);
    const std::string bmp = bmp_bytes(rgb, 24, false);
    struct Case {
        const char* name;
        std::string bytes;
        // The two flags are independent. False with true marks a file whose headers give no answer
        // though the decoder can read it, such as a TIFF or an RLE bitmap.
        bool from_header;  // the headers answer
        bool decodes;
    };
    // A PNG's IHDR says nothing of transparency added by tRNS, so those cases check that the
    // header's pixel type still agrees with the decoder's.
    std::vector<Case> cases = {
        {"grey.png", png_bytes(grey), true, true},
        {"grey-alpha.png", png_bytes(make_image(5, 4, PixelType::GrayAlpha8, [](auto x, auto, auto) { return x; })), true, true},
        {"rgb.png", png, true, true},
        {"rgba.png", png_bytes(rgba(6, 5)), true, true},
        {"rgb16.png", png_bytes(make_image(3, 2, PixelType::Rgb16, [](auto x, auto, auto) { return x * 900; })), true, true},
        {"grey-alpha16.png", png_bytes(make_image(3, 2, PixelType::GrayAlpha16, [](auto, auto, auto) { return 7u; })), true, true},
        {"palette.png", png_bytes(few, true), true, true},
        {"palette-trns.png", with_chunk(png_bytes(few, true), "tRNS", std::string("\x00", 1)), true, true},
        {"grey-trns.png", with_chunk(png_bytes(grey), "tRNS", std::string("\x00\x07", 2)), true, true},
        {"rgb.jpg", jpeg, true, true},
        {"grey.jpg", jpeg_bytes(grey), true, true},
        {"cmyk.jpg", cmyk_jpeg(23, 17, ink), true, true},
        {"progressive.jpg", progressive_jpeg(rgb), true, true},
        {"turned.jpg", with_exif_orientation(jpeg_bytes(rgb), 6), true, true},
        {"lossy.webp", lossy, true, true},
        {"lossless.webp", webp_bytes(rgb, true), true, true},
        {"alpha-lossy.webp", webp_bytes(rgba(9, 7), false), true, true},
        {"alpha-lossless.webp", webp_bytes(rgba(9, 7), true), true, true},
        {"animated.webp", animated_webp(40, 30, rgba(8, 6)), false, true},  // its first frame is decoded
        {"still.gif", gif, true, true},
        {"animated.gif", gif_bytes(4, 3, std::vector<std::uint8_t>(12, 1), {0, 0xFF}, -1, 2), true, true},
        {"rgb.bmp", bmp, true, true},
        {"top-down.bmp", bmp_bytes(rgb, 24, true), true, true},
        {"alpha.bmp", bmp_bytes(rgba(6, 5), 32, false, true), true, true},
        {"palette.bmp", bmp_palette_bytes(4, 2, {0, 1, 1, 0, 1, 0, 0, 1}, {0xFF0000, 0x00FF00}, 8), true, true},
        {"rle.bmp", bmp_palette_bytes(4, 2, {0, 1, 1, 0, 1, 0, 0, 1}, {0xFF0000, 0x00FF00}, 8, true), false, true},
        {"icon.ico", ico_bytes({{30, 20, png}}), false, true},
        {"page.tif", tiff_bytes({rgb}), false, true},
        // Cut short: before the first scan, inside the rows, inside the image chunk, inside
        // the frame, inside the pixel rows.
        {"before-scan.jpg", jpeg.substr(0, jpeg.find("\xFF\xDA")), false, false},
        {"cut.png", png.substr(0, png.size() / 2), false, false},
        {"cut.webp", lossy.substr(0, lossy.size() - 10), false, false},
        {"cut.gif", gif.substr(0, gif.size() - 4), false, false},
        {"cut.bmp", bmp.substr(0, bmp.size() - 40), false, false},
        // Damage past the headers: a JPEG's decoder fills in what is missing, so its headers
        // answer as the decode does.
        {"cut-in-data.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), true, true},
    };
    // The case is added when heic_bytes gives a file at all, and then neither route may answer.
    if (const std::string heic = heic_bytes(rgb); !heic.empty()) cases.push_back({"photo.heic", heic, false, false});
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        write_file(path, c.bytes);
        // The minimum keeps the view within the data for files shorter than 16 bytes.
        const Format format = image_core::detect_format(as_bytes(c.bytes).first(std::min<std::size_t>(16, c.bytes.size())), path);
        const Opened o(path);
        ASSERT_GE(o.fd, 0);
        const auto head = image_core::read_header_info(o.fd, o.size, format);
        const auto decoded = image_core::decode_image(as_bytes(c.bytes), format);
        EXPECT_EQ(head.has_value(), c.from_header);
        EXPECT_EQ(decoded.has_value(), c.decodes) << (decoded ? "" : decoded.error());
        // Whether an answer was due has been checked above; the fields can be compared only when
        // both sides have one.
        if (!head || !decoded) continue;
        EXPECT_EQ(head->width, decoded->width);
        EXPECT_EQ(head->height, decoded->height);
        EXPECT_EQ(head->type, decoded->type);
        // Width and height are compared as stored, before any turn, so the orientation is checked
        // apart. Formats other than JPEG must report 1.
        EXPECT_EQ(head->orientation, format == Format::Jpeg ? image_core::jpeg_exif_orientation(as_bytes(c.bytes)) : 1);
    }
}

// The size a pin opens at: upright for a turned photo, the canvas of an animation.
TEST(ShownSize, FromTheHeaders) {
    TempDir dir;
    // Orientation 6 is a quarter turn, so 30 by 20 is shown as 20 by 30, while 2 mirrors and keeps
    // the size. "header-only.png" stops after IHDR at byte 33: its size is there to read, but with
    // no image data there must be no answer.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<image_core::Size> want;
    } cases[] = {
        {"turned.jpg", with_exif_orientation(jpeg_bytes(gradient_rgb(30, 20)), 6), image_core::Size{20, 30}},
        {"mirrored.jpg", with_exif_orientation(jpeg_bytes(gradient_rgb(30, 20)), 2), image_core::Size{30, 20}},
        {"still.gif", gif_bytes(4, 3, std::vector<std::uint8_t>(12, 1), {0, 0xFF}, -1), image_core::Size{4, 3}},
        {"animated.webp", animated_webp(40, 30, rgba(8, 6)), image_core::Size{40, 30}},
        {"header-only.png", png_bytes(gradient_rgb(8, 8)).substr(0, 33), std::nullopt},
        {"page.tif", tiff_bytes({gradient_rgb(8, 8)}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        write_file(path, c.bytes);
        const auto shown = image::shown_size(path);
        // Stops the test on a mismatch, so past the next line both values are present.
        ASSERT_EQ(shown.has_value(), c.want.has_value());
        if (!shown) continue;
        EXPECT_EQ(shown->width, c.want->width);
        EXPECT_EQ(shown->height, c.want->height);
    }
}
