/*
 * Checks that raw RGBA clipboard pixels become a PNG file in the clipboard folder under the cache
 * root, and that unusable input gives an error. The tests pass pixels to write_clipboard_png, most
 * often 4 bytes a pixel, and read the file back through libpng to compare sizes and bytes. A
 * replaceable clock makes the file name predictable. The last test takes the longer path, from an
 * image held by a headless shell to the JSON answer. All tests share one folder on disk, which the
 * fixture removes before each of them.
 */
#include "src/commands/external_input/clipboard_png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/paths/paths.hpp"
#include "src/shell/headless/headless_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::external_input {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The cast is needed because the tick of system_clock differs between standard libraries. A tick
// coarser than a nanosecond would cut the last digits that the file name test expects.
SystemClock fixed_clock(std::int64_t unix_nanos) {
    return [unix_nanos] { return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(unix_nanos))); };
}

fs::path clipboard_dir() { return paths::resolve_cache_root() / "clipboard"; }

// A folder that does not exist sets ec and counts as 0, so a test can ask for the count even when
// nothing was written.
std::size_t files_in_clipboard_dir() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(clipboard_dir(), ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Gives an empty Decoded on any failure, so the comparisons in the tests fail instead of reading
// half-filled pixels.
Decoded decode(const fs::path& file) {
    const std::string bytes = testing::read_file(file);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded out;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
    // Must come before PNG_IMAGE_SIZE, which computes the buffer size from the format: 2x1 in RGBA
    // needs 8 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

class ClipboardPng : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(clipboard_dir(), ec);
    }
};

TEST_F(ClipboardPng, WritesTheFirstPixelsUnderTheCacheRoot) {
    const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 128};
    // 2x1 needs 2*1*4 = 8 bytes, so the rounds pass 8 and then 12. Surplus bytes are accepted and
    // dropped. Both rounds use the same clock value, so the second file replaces the first.
    for (std::size_t extra : {0u, 4u}) {
        auto bytes = pixels;
        bytes.resize(pixels.size() + extra, 7);
        const auto path = write_clipboard_png(2, 1, bytes, fixed_clock(1'765'000'000'123'456'789));
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (clipboard_dir() / "clipboard-1765000000123456789.png").string());
        const Decoded d = decode(*path);
        EXPECT_EQ(d.width, 2u);
        EXPECT_EQ(d.height, 1u);
        EXPECT_EQ(d.rgba, pixels) << "extra bytes " << extra;
    }
    EXPECT_EQ(files_in_clipboard_dir(), 1u);  // no temporary file left beside it
}

TEST_F(ClipboardPng, ClockBefore1970NamesTheFileZero) {
    const auto path = write_clipboard_png(1, 1, {1, 2, 3, 4}, fixed_clock(-5'000'000'000));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path).filename(), "clipboard-0.png");
}

TEST_F(ClipboardPng, BadSizesWriteNothing) {
    // 2x1 needs 8 bytes and gets 7. The product for the largest sizes times 4 does not fit in 64
    // bits, and must still be refused as a dimension error.
    const struct {
        std::uint32_t width, height;
        std::size_t bytes;
        bool dimension_error;
    } cases[] = {
        {2, 1, 7, true},
        {4294967295u, 4294967295u, 16, true},
        {0, 1, 0, false},  // passes the size check, refused by the encoder
        {1, 0, 4, false},
    };
    for (const auto& c : cases) {
        const auto path = write_clipboard_png(c.width, c.height, std::vector<std::uint8_t>(c.bytes, 9));
        ASSERT_FALSE(path) << c.width << "x" << c.height;
        if (c.dimension_error) EXPECT_EQ(path.error(), "Clipboard image has invalid dimensions");
        else EXPECT_FALSE(path.error().empty());
    }
    EXPECT_EQ(files_in_clipboard_dir(), 0u);
}

TEST_F(ClipboardPng, WriterFailureIsReported) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "x");
    // Copied into a string because setenv may invalidate the pointer from getenv. The variable has
    // to be set before this test starts.
    const std::string saved = std::getenv("VISTELO_CACHE_DIR");
    ::setenv("VISTELO_CACHE_DIR", (dir / "file").c_str(), 1);  // a cache root below a file
    const auto path = write_clipboard_png(1, 1, {1, 2, 3, 4});
    ::setenv("VISTELO_CACHE_DIR", saved.c_str(), 1);
    // Checked only after the variable is restored: a failing ASSERT leaves the test at once and
    // would pass the broken root on to later tests.
    ASSERT_FALSE(path);
    EXPECT_FALSE(path.error().empty());
}

TEST_F(ClipboardPng, SaveAnswersNullWithoutAnImage) {
    shell::HeadlessShell shell;
    auto answer = save_clipboard_image_to_temp(shell);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());

    shell.set_clipboard_image(shell::ClipboardImage{1, 1, {10, 20, 30, 40}});
    answer = save_clipboard_image_to_temp(shell);
    ASSERT_TRUE(answer) << answer.error();
    const std::string path = answer->as_string();
    // This path uses the real clock, so only the start and end of the name can be known.
    EXPECT_TRUE(path.starts_with((clipboard_dir() / "clipboard-").string())) << path;
    EXPECT_TRUE(path.ends_with(".png")) << path;
    EXPECT_EQ(decode(path).rgba, (std::vector<std::uint8_t>{10, 20, 30, 40}));

    // 3x3 needs 36 bytes and only 3 are there; the error of the writer reaches the caller
    // unchanged.
    shell.set_clipboard_image(shell::ClipboardImage{3, 3, {1, 2, 3}});
    answer = save_clipboard_image_to_temp(shell);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Clipboard image has invalid dimensions");
}

}  // namespace
}  // namespace vistelo::external_input
