/*
 * Checks what is reported about an image file: format, size, colour label, orientation and the
 * identity fields that tell one state of a file from another. Fixtures are written to a temporary
 * directory, measured into an info record, and in later tests turned into the JSON answer whose
 * keys and values are compared. Much of the attention goes to files that cannot be decoded, read
 * or found any more, where the file's own facts must survive while the picture's fields stay
 * empty. The last test only looks up command names in a table.
 */
#include "src/commands/metadata/metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "src/commands/image/file_identity.hpp"
#include "src/commands/image/image_commands.hpp"
#include "src/commands/metadata/metadata_commands.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using namespace vistelo::testing;

namespace {

// Keeps the members in the order the object yields them, so comparing the result checks the order
// of the keys as well as their names.
std::vector<std::string> keys(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& m : v.as_object()) out.push_back(m.key);
    return out;
}

// A PNG signature and IHDR claiming w x h RGBA, and nothing after it.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
    std::string png = png_bytes(make_image(1, 1, PixelType::Rgba8, [](auto, auto, auto) { return 1u; }));
    // Width and height are big-endian at offsets 16 and 20: 8 bytes of signature, 4 of chunk
    // length and 4 of chunk type come first.
    put_be32(png, 16, w);
    put_be32(png, 20, h);
    // 33 bytes are the signature (8) plus the whole IHDR chunk: length 4, type 4, data 13 and
    // checksum 4.
    return png.substr(0, 33);
}

// A colour JPEG whose frame claims w x h, with enough (empty) scan data for that many blocks.
std::string jpeg_claiming(std::uint16_t w, std::uint16_t h) {
    std::string jpg = jpeg_bytes(gradient_rgb(16, 16));
    // After the two marker bytes come a 2-byte length and 1 byte of precision, so height starts at
    // +5 and width at +7. One 32-bit write covers both, height in the upper half: 60000 x 40000 is
    // stored as 40000 << 16 | 60000.
    put_be32(jpg, jpg.find("\xFF\xC0") + 5, std::uint32_t{h} << 16 | w);
    // The 2 MiB of zeros go in front of the last two bytes, so the end marker still closes the
    // file.
    jpg.insert(jpg.size() - 2, std::string(2u << 20, '\0'));
    return jpg;
}

}  // namespace

TEST(ImageFileInfo, FormatSizeAndColourLabel) {
    TempDir dir;
    const Image rgb = gradient_rgb(30, 20);
    const Image grey = make_image(7, 5, PixelType::Gray8, [](auto x, auto, auto) { return x; });
    struct Case {
        const char* name;
        std::string bytes;
        const char* format;
        std::uint32_t w, h;
        const char* color;
        int orientation = 1;
    };
    // Content outranks the name: "png-named.jpg" is a PNG. The extension decides when no signature
    // matches, so "junk.png" is called PNG but has no size. The label follows the decoded form:
    // the ICO reports alpha although its picture has none, and 16-bit grey with alpha does not
    // mention its depth. The HEIC header is given its length of 24 because it contains zero bytes,
    // where a plain literal would end.
    const Case cases[] = {
        {"c.jpg", jpeg_bytes(rgb), "JPEG", 30, 20, "sRGB"},
        {"g.jpg", jpeg_bytes(grey), "JPEG", 7, 5, "Grayscale"},
        {"p.gif", gif_bytes(2, 2, {0, 1, 1, 0}, {0, 0xFFFFFF}, -1), "GIF", 2, 2, "sRGB + Alpha"},
        {"rgb16.png", png_bytes(make_image(3, 2, PixelType::Rgb16, [](auto, auto, auto) { return 1000u; })), "PNG", 3, 2, "sRGB 16-bit"},
        {"rgba16.png", png_bytes(make_image(3, 2, PixelType::Rgba16, [](auto, auto, auto) { return 1000u; })), "PNG", 3, 2, "sRGB 16-bit + Alpha"},
        {"g16.png", png_bytes(make_image(3, 2, PixelType::Gray16, [](auto, auto, auto) { return 1000u; })), "PNG", 3, 2, "Grayscale 16-bit"},
        {"ga16.png", png_bytes(make_image(3, 2, PixelType::GrayAlpha16, [](auto, auto, auto) { return 1000u; })), "PNG", 3, 2, "Grayscale + Alpha"},
        {"ga8.png", png_bytes(make_image(3, 2, PixelType::GrayAlpha8, [](auto, auto, auto) { return 10u; })), "PNG", 3, 2, "Grayscale + Alpha"},
        {"rgba.webp", webp_bytes(make_image(4, 4, PixelType::Rgba8, [](auto x, auto, auto c) { return c == 3 ? x * 60 : 9u; }), true), "WEBP", 4, 4, "sRGB + Alpha"},
        {"png-named.jpg", png_bytes(rgb), "PNG", 30, 20, "sRGB"},
        {"junk.png", "these bytes match no signature", "PNG", 0, 0, ""},
        {"phone.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "Unknown", 0, 0, ""},
        {"huge.png", png_header_only(16384, 16384), "PNG", 0, 0, ""},
        // Past the decode limit: measured from its header, as no decode could hold it.
        {"flat16k.png", flat_png(16384, 16384, {30, 140, 200}), "PNG", 16384, 16384, "sRGB"},
        {"huge.jpg", jpeg_claiming(60000, 40000), "JPEG", 60000, 40000, "sRGB"},
        {"turned.jpg", with_exif_orientation(jpeg_bytes(rgb), 6), "JPEG", 30, 20, "sRGB", 6},  // stored grid
        {"page.tif", tiff_bytes({rgb, grey}), "TIFF", 30, 20, "sRGB"},
        {"i.ico", ico_bytes({{30, 20, png_bytes(rgb)}}), "ICO", 30, 20, "sRGB + Alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = (dir / c.name).string();
        write_file(path, c.bytes);
        auto info = metadata::image_file_info(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, c.format);
        EXPECT_EQ(info->width, c.w);
        EXPECT_EQ(info->height, c.h);
        EXPECT_EQ(info->color_space, c.color);
        EXPECT_EQ(info->orientation, c.orientation);
        EXPECT_EQ(info->filename, c.name);
        // The size on disk is reported for every row, including those whose picture could not be
        // measured.
        EXPECT_EQ(info->file_size, c.bytes.size());
        EXPECT_NE(info->modified, "Unknown");
    }
    // A missing file gives no record at all, unlike an undecodable one, which gives a record with
    // empty picture fields.
    EXPECT_FALSE(metadata::image_file_info((dir / "missing.png").string()));
}

TEST(ImageFileInfo, RealHeicIsUnknownAndUndecoded) {
    const std::string heic = heic_bytes(gradient_rgb(64, 48));
    // The fixture comes back empty where no encoder is available; the test is then skipped, as an
    // empty file would prove nothing about HEIC.
    if (heic.empty()) GTEST_SKIP() << "no HEVC encoder to make a fixture";
    TempDir dir;
    auto path = (dir / "p.heic").string();
    write_file(path, heic);
    auto info = metadata::image_file_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, "Unknown");
    EXPECT_EQ(info->width, 0u);
    EXPECT_EQ(info->color_space, "");
    EXPECT_EQ(info->file_size, heic.size());
}

TEST(ImageFileInfo, FileTooLargeToHoldIsNotRead) {
    TempDir dir;
    auto path = (dir / "huge.bmp").string();
    write_file(path, bmp_bytes(gradient_rgb(4, 4), 24, false));
    // The file still begins with a valid 4 x 4 BMP, so a width of 0 below can only mean that the
    // content was not decoded. One byte over the limit tests the boundary itself.
    fs::resize_file(path, image_core::kMaxEncodedBytes + 1);  // sparse: costs no disk
    auto info = metadata::image_file_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, "BMP");
    EXPECT_EQ(info->width, 0u);
    EXPECT_EQ(info->file_size, image_core::kMaxEncodedBytes + 1);
}

TEST(ImageFileInfo, UnreadableFileKeepsFileFields) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDir dir;
    auto path = (dir / "locked.png").string();
    write_file(path, png_bytes(gradient_rgb(4, 4)));
    // Reading needs permission on the file, but asking for its size needs only access to the
    // directory, so the size is known while format and width stay empty.
    fs::permissions(path, fs::perms::none);
    auto info = metadata::image_file_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, "");
    EXPECT_EQ(info->width, 0u);
    EXPECT_GT(info->file_size, 0u);
}

TEST(GetMetadata, RecordKeysValuesAndRefusals) {
    TempDir dir;
    auto path = (dir / "a.png").string();
    write_file(path, png_bytes(gradient_rgb(30, 20)));
    // The second entry is the modification time, the first the access time.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto v = metadata::get_metadata(path);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(keys(*v), (std::vector<std::string>{"path", "filename", "file_size", "width", "height", "orientation",
                                                  "format", "color_space", "modified", "modified_unix_nanos",
                                                  "content_signature", "is_symlink", "symlink_target_path",
                                                  "created"}));
    EXPECT_EQ(v->find("path")->as_string(), path);
    EXPECT_EQ(v->find("width")->as_uint(), 30u);
    EXPECT_EQ(v->find("format")->as_string(), "PNG");
    // 1700000000 seconds times 10^9 is beyond 2^53, the point where a double stops holding every
    // integer, so the value travels as text.
    EXPECT_EQ(v->find("modified_unix_nanos")->as_string(), "1700000000000000000");
    // Both modules must derive the same signature, or an unchanged file would look changed when
    // their answers are compared.
    EXPECT_EQ(v->find("content_signature")->as_string(), image::file_signature(path));
    EXPECT_FALSE(v->find("is_symlink")->as_bool());
    EXPECT_TRUE(v->find("symlink_target_path")->is_null());

    // One path does not exist and the other exists but is not an image by name; both get the same
    // message.
    for (std::string bad : {(dir / "none.png").string(), (dir / "notes.txt").string()}) {
        write_file(dir / "notes.txt", "x");
        EXPECT_EQ(metadata::get_metadata(bad).error(), "Unsupported image file");
    }
}

TEST(BuildImageMetadata, VanishedFileFallsBackToPathIdentity) {
    TempDir dir;
    auto path = (dir / "gone.png").string();
    write_file(path, png_bytes(gradient_rgb(3, 3)));
    auto info = metadata::image_file_info(path);
    ASSERT_TRUE(info);
    // Removing the file between the two steps imitates one that disappears after it was measured.
    fs::remove(path);
    json::Value v = metadata::build_image_metadata(*info);
    // With no file left to inspect, the path stands in for the signature and the time becomes "0",
    // while the width measured earlier is kept.
    EXPECT_EQ(v.find("content_signature")->as_string(), path);
    EXPECT_EQ(v.find("modified_unix_nanos")->as_string(), "0");
    EXPECT_FALSE(v.find("is_symlink")->as_bool());
    EXPECT_TRUE(v.find("symlink_target_path")->is_null());
    EXPECT_EQ(v.find("width")->as_uint(), 3u);
}

TEST(GetMetadata, FolderNameThatIsNotUtf8KeepsTheFileIdentity) {
    TempDir dir;
    // The byte 0xFF occurs nowhere in valid UTF-8, so this path cannot be put into JSON text
    // unchanged.
    const fs::path folder = dir / "bad\xff";
    fs::create_directory(folder);
    const std::string path = (folder / "a.png").string();
    write_file(path, png_bytes(gradient_rgb(3, 3)));
    const auto probe = image::probe_image_file(path);
    ASSERT_TRUE(probe);
    auto v = metadata::get_metadata(path);
    ASSERT_TRUE(v) << v.error();
    const std::string text_path = v->find("path")->as_string();
    EXPECT_NE(text_path, path);  // the answer is text
    // The signature combines the path as text with facts probed through the real path. Looking the
    // file up by its text form would find nothing and fall back to the identity of a vanished
    // file.
    EXPECT_EQ(v->find("content_signature")->as_string(), image::build_content_signature(text_path, *probe));
    EXPECT_EQ(v->find("modified_unix_nanos")->as_string(),
              image::file_time_unix_nanos_text(probe->target.last_write_time));
}

TEST(GetFileIdentity, PlainFileAndLink) {
    TempDir dir;
    auto path = (dir / "a.jpg").string();
    // Five bytes that are no JPEG are enough, since identity depends on the name and the file's
    // facts and not on decoding.
    write_file(path, "12345");
    // A time before 1970 would be negative; the answer gives "0" instead.
    struct timespec times[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto v = metadata::get_file_identity(path);
    ASSERT_TRUE(v);
    EXPECT_EQ(keys(*v), (std::vector<std::string>{"path", "file_size", "modified", "modified_unix_nanos",
                                                  "content_signature", "is_symlink", "symlink_target_path"}));
    EXPECT_EQ(v->find("file_size")->as_uint(), 5u);
    EXPECT_EQ(v->find("modified_unix_nanos")->as_string(), "0");
    EXPECT_EQ(v->find("content_signature")->as_string(), image::file_signature(path));
    EXPECT_TRUE(v->find("symlink_target_path")->is_null());

    auto link = (dir / "l.jpg").string();
    fs::create_symlink(path, link);
    auto l = metadata::get_file_identity(link);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->find("is_symlink")->as_bool());
    // The expected path is made canonical because the temporary directory may itself be reached
    // through a link. The "path" field below keeps the link as it was asked for.
    EXPECT_EQ(l->find("symlink_target_path")->as_string(), fs::canonical(path).string());
    EXPECT_EQ(l->find("path")->as_string(), link);

    // No such file was created, and the refusal is about the name: a leading dot rules it out
    // despite the image extension.
    EXPECT_EQ(metadata::get_file_identity((dir / ".hidden.jpg").string()).error(), "Unsupported image file");
}

TEST(CommandRows, ImageAndMetadataRowsAreWired) {
    // Both modules register into one table, as their commands share a single set of names. Nothing
    // is called here, so a failure points at the registration and not at a command's work.
    dispatch::CommandTable table;
    image::register_image_commands(table);
    metadata::register_metadata_commands(table);
    for (const char* name : {"get_thumbnail_path", "get_thumbnail_data_url", "get_metadata", "get_file_identity"})
        EXPECT_TRUE(table.is_wired(name)) << name;
}
