/*
 * Checks the answer for a local image by direct call and then through the command harness. A small
 * PNG written into a temporary folder supplies the readable case; empty, mislabelled and absent
 * files supply the refusals, which must all give one and the same error text. The harness part
 * shows that the command's JSON begins with the path and that a refusal gets the prefix "error: ".
 */
#include "src/commands/multi_image/multi_image.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/commands/scanner/fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::multi_image {
namespace {

using testing::make_file;
using testing::TempDir;

// Fills the picture with one byte value, four bytes to a pixel; the row stride of 0 tells libpng
// that the rows are tightly packed. A failed ASSERT leaves only this helper, so the calling test
// still goes on.
void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 200);
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr));
}

TEST(LoadLocalMultiImage, AnswersMetadataOfAReadableImage) {
    TempDir dir;
    write_png(dir / "ok.png", 3, 2);
    const auto answer = load_local_multi_image((dir / "ok.png").string());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->find("width")->as_uint(), 3u);
    EXPECT_EQ(answer->find("height")->as_uint(), 2u);
    EXPECT_EQ(answer->find("format")->as_string(), "PNG");
    EXPECT_EQ(answer->find("path")->as_string(), (dir / "ok.png").string());
}

TEST(LoadLocalMultiImage, RefusesFilesWithoutAReadableSize) {
    TempDir dir;
    make_file(dir / "empty.png", "");
    make_file(dir / "notes.txt", "text");
    make_file(dir / "garbage.png", "not a png at all");
    make_file(dir / "photo.heic", "ftypheic-ish bytes");
    for (const char* name : {"empty.png", "notes.txt", "garbage.png", "photo.heic", "missing.png"}) {
        const auto answer = load_local_multi_image((dir / name).string());
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), "Unsupported image file") << name;
    }
}

TEST(LoadLocalMultiImage, WiredAsACommand) {
    TempDir dir;
    write_png(dir / "ok.png", 1, 1);
    testing::CommandHarness h(register_multi_image_commands);
    std::string path;
    json::write_string(path, (dir / "ok.png").string());
    // The path is escaped as a JSON string once and used for both request and expected answer, so
    // the two match whatever characters the temporary folder's name holds.
    const auto answer = h.call("load_local_multi_image", R"({"path":)" + path + "}");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with(R"({"path":)" + path + ",")) << *answer;
    EXPECT_EQ(h.call("load_local_multi_image", R"({"path":"/nope.png"})"), "error: Unsupported image file");
}

}  // namespace
}  // namespace vistelo::multi_image
