/*
 * Rotates and mirrors small images in memory, then checks the save that rewrites an image file in
 * place with the result. The pixel function is compared with tiny grids written as text first, and
 * later tests use it as the reference for what a saved file must decode to. Each save test builds
 * its own temporary directory, sends requests against it and inspects what is on disk afterwards,
 * so a refusal can be shown to have changed nothing and left no extra file behind. The last test
 * sends the same work through the registered command with JSON arguments.
 */
#include "src/commands/image/transform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "common/json/json.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using namespace vistelo::testing;
using image_core::Image;
using image_core::PixelType;

namespace {

// 3 x 2 grey image "abc/def" as letters, so a grid reads as the picture.
Image letters() {
    // The factor 3 is the width, so row 1 starts at 'a' + 3 = 'd' and the second row reads "def".
    return make_image(3, 2, PixelType::Gray8, [](std::uint32_t x, std::uint32_t y, unsigned) {
        return static_cast<std::uint32_t>('a' + y * 3 + x);
    });
}

// Prints rows joined by '/', so the text shows the shape as well as the content. Indexing the row
// by x reads one byte per pixel, which holds for Gray8 alone.
std::string grid(const Image& img) {
    std::string s;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        if (y) s += '/';
        for (std::uint32_t x = 0; x < img.width; ++x) s += static_cast<char>(img.row(y)[x]);
    }
    return s;
}

TEST(ApplyImageTransform, RotationsAndMirrorsOfA3x2Image) {
    struct Case {
        std::uint32_t rotation;
        bool h, v;
        const char* out;
    };
    // The rows fix the order of the steps: turn clockwise first, then mirror the turned picture.
    // At 90 degrees "abc/def" becomes "da/eb/fc", and the horizontal mirror of that is "ad/be/cf";
    // mirroring first would give "fc/eb/da" instead. The 45 degree row pins that an angle off the
    // quarter turns leaves the picture as it is.
    const Case cases[] = {
        {0, false, false, "abc/def"},   {0, true, false, "cba/fed"},   {0, false, true, "def/abc"},
        {0, true, true, "fed/cba"},     {90, false, false, "da/eb/fc"}, {90, true, false, "ad/be/cf"},
        {90, false, true, "fc/eb/da"},  {90, true, true, "cf/be/ad"},   {180, false, false, "fed/cba"},
        {180, true, false, "def/abc"},  {180, false, true, "cba/fed"},  {180, true, true, "abc/def"},
        {270, false, false, "cf/be/ad"}, {270, true, false, "fc/eb/da"}, {270, false, true, "ad/be/cf"},
        {270, true, true, "da/eb/fc"},  {45, false, false, "abc/def"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grid(image::apply_image_transform(letters(), c.rotation, c.h, c.v)), c.out)
            << c.rotation << " h=" << c.h << " v=" << c.v;
    }
}

TEST(ApplyImageTransform, EveryPixelTypeMovesWholePixels) {
    for (PixelType t : {PixelType::GrayAlpha8, PixelType::Rgb8, PixelType::Rgba8, PixelType::Gray16, PixelType::Rgb16,
                        PixelType::Rgba16, PixelType::RgbF32, PixelType::RgbaF32}) {
        const unsigned bpp = image_core::bytes_per_pixel(t);
        Image src{3, 2, t, {}};
        src.pixels.resize(src.stride() * 2);
        // The largest type here takes 16 bytes a pixel, so 6 pixels need 96 bytes and the counter
        // never wraps. Every byte is therefore unique, and a pixel that is split or shifted cannot
        // match by accident.
        for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<std::uint8_t>(i);
        const Image out = image::apply_image_transform(src, 90, false, false);
        // A quarter turn swaps the sides. These checks stop the test on a wrong size, because the
        // comparisons below would otherwise read outside the buffer.
        ASSERT_EQ(out.width, 2u);
        ASSERT_EQ(out.height, 3u);
        EXPECT_EQ(out.type, t);
        // Output (0, 0) is input (0, 1); output (1, 2) is input (2, 0).
        EXPECT_EQ(0, std::memcmp(out.pixels.data(), src.row(1), bpp));
        // Raw bytes are compared, not numbers, since the counting pattern means nothing as 16-bit
        // or float samples.
        EXPECT_EQ(0, std::memcmp(out.row(2) + bpp, src.row(0) + 2 * bpp, bpp));
    }
}

TEST(ReduceRotation, RemainderIntoZeroTo359) {
    // The remainder must come out non-negative, unlike that of the C++ % operator. INT32_MIN % 360
    // is -128, and adding 360 gives 232. It is also the one value that cannot be negated in 32
    // bits, so reducing by way of the absolute value would overflow.
    const std::pair<std::int32_t, std::uint32_t> cases[] = {
        {-90, 270}, {450, 90}, {-1, 359}, {INT32_MIN, 232}, {360, 0}, {-360, 0}, {INT32_MAX, 127}};
    for (auto [in, out] : cases) EXPECT_EQ(image::reduce_rotation(in), out) << in;
}

// Decodes a file by the format detected from its first bytes and its path. A failure is recorded
// with EXPECT and answered with an empty image, because gtest's ASSERT macros return without a
// value and cannot be used in a function that returns one.
Image read_image(const fs::path& p) {
    auto bytes = image_core::read_file_bytes(p.string());
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    // Taking more bytes than the span holds is undefined, so the 16-byte prefix is capped at the
    // file size.
    const auto f = image_core::detect_format(image_core::Bytes(*bytes).first(std::min<std::size_t>(bytes->size(), 16)),
                                             p.string());
    auto img = image_core::decode_image(*bytes, f);
    EXPECT_TRUE(img) << (img ? "" : img.error());
    return img ? *img : Image{};
}

// Gives the largest gap between two bytes at the same position, for comparing pictures that went
// through lossy JPEG. Buffers of unequal size fail the test but are still compared over their
// common length, so nothing is read past the end.
int worst_difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// The final false leaves the symlink confirmation off; tests that write through a link set it
// themselves.
image::TransformRequest turn(const fs::path& p, std::int32_t deg, bool h = false, bool v = false) {
    return image::TransformRequest{p.string(), deg, h, v, false};
}

// Directory iteration has no defined order, so the names are sorted before they are compared. Dot
// files are listed too, which would reveal a hidden temporary file.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SaveImageTransform, ChecksAnswerInOrderAndWriteNothing) {
    TempDir dir;
    const std::string png = png_bytes(gradient_rgb(4, 3));
    write_file(dir / "a.png", png);
    write_file(dir / ".hidden.png", png);
    write_file(dir / "photo.heic", "not really heic");
    write_file(dir / "bad.png", "garbage bytes, no image");
    fs::create_symlink(dir / "a.png", dir / "link.png");
    fs::create_symlink(dir / "gone.png", dir / "dangling.png");
    struct Case {
        std::string file;
        std::int32_t deg;
        const char* error;
    };
    // Several rows are wrong in more than one way, so the message shows which check runs first.
    // "missing.png" and "link.png" also ask for 45 degrees, yet answer with the missing file and
    // the unconfirmed link. The dangling link counts as missing before any confirmation is asked
    // for. ".hidden.png" holds a valid PNG, so its name alone refuses it. The last two rows use a
    // legal angle to get as far as the format and the decoder.
    const Case cases[] = {
        {"missing.png", 45, "File not found"},
        {"dangling.png", 90, "File not found"},
        {".hidden.png", 90, "Path is not a supported image file"},
        {"link.png", 45, "Saving a symlink image requires confirmation"},
        {"a.png", 45, "Rotation must be a multiple of 90 degrees"},
        {"photo.heic", 90, "Unsupported image format"},
        {"bad.png", 90, "PNG: Not a PNG file"},
    };
    for (const auto& c : cases) {
        auto r = image::save_image_transform(turn(dir / c.file, c.deg));
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error(), c.error) << c.file;
    }
    EXPECT_EQ(read_file(dir / "a.png"), png);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".hidden.png", "a.png", "bad.png", "dangling.png", "link.png", "photo.heic"}));
}

TEST(SaveImageTransform, WholeTurnsWithoutMirrorLeaveTheFileAlone) {
    TempDir dir;
    write_file(dir / "photo.heic", "not really heic");  // not even decodable: it is never opened
    write_file(dir / "a.png", png_bytes(gradient_rgb(4, 3)));
    // Two days back is far enough that any rewrite would show in the timestamp, however coarse the
    // file system's clock is.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(dir / "a.png", old);
    // All four angles reduce to 0, so without a mirror there is nothing to do, and even content
    // that could not be decoded answers with success.
    for (std::int32_t deg : {0, 360, 720, -360}) {
        EXPECT_TRUE(image::save_image_transform(turn(dir / "a.png", deg)));
        EXPECT_TRUE(image::save_image_transform(turn(dir / "photo.heic", deg)));
    }
    EXPECT_EQ(fs::last_write_time(dir / "a.png"), old);
}

TEST(SaveImageTransform, PngTurnsKeepAlphaAndMinus90EqualsPlus270) {
    TempDir dir;
    // Alpha is channel 3 and varies with position, starting at 180 in the top left pixel, so alpha
    // that was dropped, made opaque or left unturned would show in the comparison.
    const Image src = make_image(5, 3, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return (x * 50 + y * 20 + c * 60) % 256;
    });
    write_file(dir / "a.png", png_bytes(src));
    write_file(dir / "b.png", png_bytes(src));
    ASSERT_TRUE(image::save_image_transform(turn(dir / "a.png", -90)));
    ASSERT_TRUE(image::save_image_transform(turn(dir / "b.png", 270)));
    // Both files start from the same bytes and -90 reduces to 270, so even the encoded output has
    // to match, not just the pixels.
    EXPECT_EQ(read_file(dir / "a.png"), read_file(dir / "b.png"));
    const Image back = read_image(dir / "a.png");
    EXPECT_EQ(back.type, PixelType::Rgba8);
    EXPECT_EQ(back.pixels, image::apply_image_transform(src, 270, false, false).pixels);
}

TEST(SaveImageTransform, JpegComesBackUprightAsSeenWithItsExif) {
    TempDir dir;
    const Image src = gradient_rgb(48, 32);
    // Orientation 6: the viewer shows the stored grid turned clockwise.
    write_file(dir / "a.jpg", with_exif_orientation(jpeg_bytes(src, 98), 6));
    ASSERT_TRUE(image::save_image_transform(turn(dir / "a.jpg", 90)));
    const std::string saved = read_file(dir / "a.jpg");
    // The turn the tag asked for is now in the pixels. A tag still at 6 would make viewers turn
    // the picture a second time.
    EXPECT_EQ(image_core::jpeg_exif_orientation(as_bytes(saved)), 1);
    EXPECT_NE(saved.find("Exif"), std::string::npos);
    const Image back = read_image(dir / "a.jpg");
    // Tag (90) then the user's 90: a half turn of the stored pixels.
    const Image expected = image::apply_image_transform(src, 180, false, false);
    // Two quarter turns keep 48 x 32. Had the tag been ignored, the single turn would have given
    // 32 x 48.
    ASSERT_EQ(back.width, 48u);
    ASSERT_EQ(back.height, 32u);
    EXPECT_LE(worst_difference(back, expected), 12);
}

TEST(SaveImageTransform, ContentPicksTheDecoderAndTheExtensionTheEncoder) {
    TempDir dir;
    const Image src = make_image(4, 2, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t, unsigned c) {
        // Alpha 10 makes blending easy to tell from dropping: a colour of 180 would fall to about
        // 7 over black or rise to about 252 over white, both far outside the tolerance of 6 below.
        return c == 3 ? 10u : x * 60;
    });
    write_file(dir / "disguised.jpg", png_bytes(src));
    // The angle is zero, but the mirror is still work to do, so this is not the case where the
    // file is left alone.
    ASSERT_TRUE(image::save_image_transform(turn(dir / "disguised.jpg", 0, true)));
    const std::string saved = read_file(dir / "disguised.jpg");
    ASSERT_GE(saved.size(), 3u);
    // 0xFF 0xD8 opens every JPEG stream, so the PNG content has been replaced by what the name
    // promises.
    EXPECT_EQ(static_cast<unsigned char>(saved[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(saved[1]), 0xD8);
    const Image back = read_image(dir / "disguised.jpg");
    EXPECT_EQ(back.type, PixelType::Rgb8);  // alpha dropped, not blended
    EXPECT_LE(worst_difference(back, image::apply_image_transform(image_core::to_rgb8(src), 0, true, false)), 6);
}

TEST(SaveImageTransform, AnimatedGifIsSavedAsItsFirstFrame) {
    TempDir dir;
    write_file(dir / "a.gif", gif_bytes(2, 2, {0, 1, 1, 0}, {0xFF0000, 0x0000FF}, -1, 2));
    // Read before the save, which overwrites the only copy of the original.
    const Image first = read_image(dir / "a.gif");
    ASSERT_TRUE(image::save_image_transform(turn(dir / "a.gif", 180)));
    const std::string saved = read_file(dir / "a.gif");
    // A comma is 0x2C, the byte that starts an image descriptor in GIF. The count covers the whole
    // file, so it works only while the palette and pixel data of this tiny picture hold no other
    // 0x2C.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), ','), 1) << "one image descriptor";
    EXPECT_EQ(read_image(dir / "a.gif").pixels, image::apply_image_transform(first, 180, false, false).pixels);
}

TEST(SaveImageTransform, KeepsModeAndTheUsersOwnTmpFile) {
    TempDir dir;
    write_file(dir / "photo.png", png_bytes(gradient_rgb(6, 4)));
    // This is the name a temporary file would get if the save merely swapped the extension, and
    // writing there would destroy the user's file.
    write_file(dir / "photo.tmp", "the user's own notes");
    // 0640 differs from the 0644 a new file gets under the common umask, so a replacement file
    // that did not take over the old mode would be noticed.
    ASSERT_EQ(::chmod((dir / "photo.png").c_str(), 0640), 0);
    ASSERT_TRUE(image::save_image_transform(turn(dir / "photo.png", 90)));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "photo.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir / "photo.tmp"), "the user's own notes");
    EXPECT_EQ(read_image(dir / "photo.png").width, 4u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"photo.png", "photo.tmp"}));
}

TEST(SaveImageTransform, ReadOnlyTargetIsRefusedAndLeftAsItWas) {
    TempDir dir;
    const std::string png = png_bytes(gradient_rgb(6, 4));
    write_file(dir / "a.png", png);
    // Renaming a new file over a read-only one needs write permission on the directory only, so a
    // replace by rename would succeed unless the target's own mode is respected.
    ASSERT_EQ(::chmod((dir / "a.png").c_str(), 0444), 0);
    auto r = image::save_image_transform(turn(dir / "a.png", 90));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(dir / "a.png"), png);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.png"});
}

TEST(SaveImageTransform, EncoderFailureLeavesTheFileUntouched) {
    TempDir dir;
    const std::string png = png_bytes(gradient_rgb(300, 2));
    write_file(dir / "big.ico", png);  // PNG content, ICO name: written as ICO, too wide for it
    // A half turn keeps the width at 300, so decoding and turning both succeed and the failure
    // comes from the encoder, late in the save.
    auto r = image::save_image_transform(turn(dir / "big.ico", 180));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ICO: images wider or taller than 256 pixels cannot be written");
    EXPECT_EQ(read_file(dir / "big.ico"), png);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.ico"});
}

// Busy pixels, so the scan data is most of the file and a cut lands inside it.
std::string noisy_jpeg(std::uint32_t w, std::uint32_t h) {
    // The unsigned products wrap around, and the shift keeps the top 8 bits, so each sample lies
    // in 0 to 255 and is the same on every run.
    return jpeg_bytes(make_image(w, h, PixelType::Rgb8, [](std::uint32_t x, std::uint32_t y, unsigned c) {
                          return (x * 7919u + y * 104729u + c * 1299709u) * 2654435761u >> 24;
                      }),
                      92);
}

std::string end_marker() { return "\xFF\xD9"; }

// The decoder would fill in what it could not read, and the save would replace the file with
// that guess: 64 x 48 goes the lossless way, 61 x 45 is decoded and encoded again.
TEST(SaveImageTransform, DamagedJpegIsRefusedAndLeftByteForByte) {
    struct Case {
        const char* name;
        std::string (*damage)(const std::string&);
        const char* error;
        const char* error_end = "";  // after a count the decoder's read-ahead decides
    };
    // The three kinds differ in what the decoder meets: a file that just stops, a file that ends
    // properly but with half its data gone, and one with all its scan data plus 40 stray bytes.
    // The last could yield a full picture and must be refused all the same.
    const Case cases[] = {
        {"cut to 40 %", [](const std::string& j) { return j.substr(0, j.size() * 2 / 5); },
         "JPEG: Premature end of JPEG file"},
        {"cut, then an end marker", [](const std::string& j) { return j.substr(0, j.size() / 2) + end_marker(); },
         "JPEG: Corrupt JPEG data: premature end of data segment"},
        {"stray bytes before the end marker",
         [](const std::string& j) { return j.substr(0, j.size() - 2) + std::string(40, '\x11') + end_marker(); },
         "JPEG: Corrupt JPEG data: ", " extraneous bytes before marker 0xd9"},
    };
    TempDir dir;
    // 64 and 48 divide evenly by 8 and 16, so the picture consists of whole JPEG blocks; 61 and 45
    // leave partial blocks at the right and bottom edges.
    for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{61u, 45u}}) {
        const std::string whole = noisy_jpeg(w, h);
        // With more than 3000 bytes, the 40 % cut still keeps at least 1200, which gets past the
        // headers and into the scan data.
        ASSERT_GT(whole.size(), 3000u);
        for (const Case& c : cases) {
            const std::string what = std::to_string(w) + " x " + std::to_string(h) + ", " + c.name;
            const std::string damaged = c.damage(whole);
            write_file(dir / "a.jpg", damaged);
            // One write of the damaged file serves all three requests, since a refused save must
            // leave it in place for the next.
            for (const auto& t : {turn(dir / "a.jpg", 90), turn(dir / "a.jpg", 0, true), turn(dir / "a.jpg", 180)}) {
                auto r = image::save_image_transform(t);
                ASSERT_FALSE(r) << what;
                if (*c.error_end) {
                    EXPECT_TRUE(r.error().starts_with(c.error) && r.error().ends_with(c.error_end)) << r.error();
                } else {
                    EXPECT_EQ(r.error(), c.error) << what;
                }
            }
            EXPECT_EQ(read_file(dir / "a.jpg"), damaged) << what;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jpg"}) << what;
        }
    }
}

// Another program is still writing the photo: the save refuses the part it has, and once the
// rest has arrived the file is that program's whole photo, which then saves.
TEST(SaveImageTransform, JpegStillBeingWrittenKeepsTheWritersBytes) {
    TempDir dir;
    const std::string whole = noisy_jpeg(64, 48);
    const std::size_t written = whole.size() * 2 / 5;
    write_file(dir / "a.jpg", whole.substr(0, written));
    auto r = image::save_image_transform(turn(dir / "a.jpg", 90));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "JPEG: Premature end of JPEG file");
    {
        // Append mode adds to what is there, where plain output mode would truncate it. The
        // enclosing block closes the stream, so the bytes are flushed before the file is read
        // back.
        std::ofstream rest(dir / "a.jpg", std::ios::binary | std::ios::app);
        rest << whole.substr(written);
    }
    // This holds only if the refused save left the first part exactly as it was; anything it had
    // written would now sit in front of the appended rest.
    EXPECT_EQ(read_file(dir / "a.jpg"), whole);
    ASSERT_TRUE(image::save_image_transform(turn(dir / "a.jpg", 90)));
    EXPECT_EQ(read_image(dir / "a.jpg").width, 48u);
}

TEST(SaveImageTransform, ConfirmedLinkRewritesItsTargetInTheTargetsFormat) {
    TempDir dir;
    fs::create_directory(dir / "real");
    const Image src = gradient_rgb(6, 4);
    write_file(dir / "real" / "target.png", png_bytes(src));
    write_file(dir / "real" / "noext", png_bytes(src));
    // Link and target disagree on the extension on purpose, to show that the target's name picks
    // the encoder.
    fs::create_symlink(dir / "real" / "target.png", dir / "link.jpg");
    fs::create_symlink(dir / "real" / "noext", dir / "other.jpg");
    auto req = turn(dir / "link.jpg", 90);
    req.confirm_symlink_target = true;
    ASSERT_TRUE(image::save_image_transform(req)) << "";
    EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
    // The link must still point to the same place: replacing the link itself would leave a JPEG
    // copy beside an unchanged target.
    EXPECT_EQ(fs::read_symlink(dir / "link.jpg"), dir / "real" / "target.png");
    const Image back = read_image(dir / "real" / "target.png");
    EXPECT_EQ(back.pixels, image::apply_image_transform(src, 90, false, false).pixels) << "written as PNG, losslessly";

    // A target without an image extension takes the link's: JPEG.
    req = turn(dir / "other.jpg", 90);
    req.confirm_symlink_target = true;
    ASSERT_TRUE(image::save_image_transform(req));
    // A PNG starts with 0x89, so 0xFF tells that the file was encoded anew.
    EXPECT_EQ(static_cast<unsigned char>(read_file(dir / "real" / "noext")[0]), 0xFF);
    EXPECT_TRUE(fs::is_symlink(dir / "other.jpg"));
}

// The command as a page calls it.
TEST(TransformCommand, AnswersNullAndRefusesBadArguments) {
    CommandHarness h(image::register_transform_commands);
    // An empty answer becomes "declined", which keeps a command nobody handled apart from one that
    // answered "null".
    auto call = [&](const std::string& args) { return h.call("save_image_transform", args).value_or("declined"); };
    TempDir dir;
    write_file(dir / "a.png", png_bytes(gradient_rgb(4, 2)));
    // The JSON writer adds the quotes and escapes, so the path can be spliced into the argument
    // text as it is.
    const std::string p = json::write_compact(json::Value((dir / "a.png").string()));
    EXPECT_EQ(call(R"({"path":)" + p + R"(,"rotationDeg":90,"flippedHorizontal":false,"flippedVertical":true})"),
              "null");
    EXPECT_EQ(read_image(dir / "a.png").width, 2u);
    // A null confirmation is accepted like an absent one. This second turn brings the width from 2
    // back to 4.
    EXPECT_EQ(call(R"({"path":)" + p +
                   R"(,"rotationDeg":90,"flippedHorizontal":false,"flippedVertical":false,"confirmSymlinkTarget":null})"),
              "null");
    const std::string fraction =
        call(R"({"path":)" + p + R"(,"rotationDeg":90.5,"flippedHorizontal":false,"flippedVertical":false})");
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(fraction.rfind("error: invalid args `rotationDeg` for command `save_image_transform`", 0), 0u) << fraction;
    // 2147483648 is one more than a signed 32-bit integer holds, so it must be refused, not
    // wrapped to a negative angle.
    const std::string range =
        call(R"({"path":)" + p + R"(,"rotationDeg":2147483648,"flippedHorizontal":false,"flippedVertical":false})");
    EXPECT_EQ(range.rfind("error: invalid args `rotationDeg`", 0), 0u) << range;
    // Still 4 wide, so neither refused call turned the picture.
    EXPECT_EQ(read_image(dir / "a.png").width, 4u);
}

}  // namespace
