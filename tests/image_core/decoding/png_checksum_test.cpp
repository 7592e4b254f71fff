// A PNG whose checksums do not hold is a decoding error everywhere a whole file is read:
// the codec, metadata, both thumbnail builders, compare and the transform save.
#include <gtest/gtest.h>

#include "src/commands/compare_pipeline/compare_engine.hpp"
#include "src/commands/image/thumbnail.hpp"
#include "src/commands/image/transform.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vistelo;
using namespace vistelo::testing;

namespace {

std::uint32_t crc32(const std::string& s, std::size_t from, std::size_t to) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= static_cast<std::uint8_t>(s[i]);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

struct Chunk {
    std::size_t at, len;
};
Chunk last_idat(const std::string& png) {
    Chunk found{0, 0};
    for (std::size_t p = 8; p + 12 <= png.size();) {
        const std::size_t len = std::uint32_t(std::uint8_t(png[p])) << 24 | std::uint32_t(std::uint8_t(png[p + 1])) << 16 |
                                std::uint32_t(std::uint8_t(png[p + 2])) << 8 | std::uint8_t(png[p + 3]);
        if (png.compare(p + 4, 4, "IDAT") == 0) found = {p, len};
        p += len + 12;
    }
    return found;
}

}  // namespace

TEST(PngChecksums, EveryReaderRefusesWithTheSameError) {
    // Taller than wide: the thumbnail's square ends above the last rows, where the damage is.
    const std::string good = png_bytes(gradient_rgb(40, 90));
    const Chunk idat = last_idat(good);
    ASSERT_GT(idat.len, 8u);
    std::string bad_crc = good;
    bad_crc[idat.at + 8 + idat.len] ^= 0x01;  // one flipped byte of the chunk's CRC
    std::string bad_adler = good;
    bad_adler[idat.at + 8 + idat.len - 1] ^= 0x01;  // the zlib trailer, with the CRC made to match
    put_be32(bad_adler, idat.at + 8 + idat.len, crc32(bad_adler, idat.at + 4, idat.at + 8 + idat.len));

    TempDir dir;
    for (const auto& [name, bytes] : {std::pair{"crc", bad_crc}, std::pair{"adler", bad_adler}}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / (std::string(name) + ".png")).string();
        write_file(path, bytes);
        auto decoded = image_core::decode_image(as_bytes(bytes), image_core::Format::Png);
        ASSERT_FALSE(decoded);
        const std::string error = decoded.error();
        EXPECT_TRUE(error.starts_with("PNG: ")) << error;

        auto info = metadata::image_file_info(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, "PNG");
        EXPECT_EQ(info->width, 0u);
        EXPECT_EQ(info->color_space, "");

        auto thumb = image::build_thumbnail_rgb(path, 24);
        ASSERT_FALSE(thumb);
        EXPECT_EQ(thumb.error(), error);
        auto url = image::get_thumbnail_data_url(path, 24);
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error(), error);
        auto cached = image::get_thumbnail_path(path, 24);
        ASSERT_FALSE(cached);
        EXPECT_EQ(cached.error(), error);

        auto compared = compare_pipeline::decode_for_compare(path);
        ASSERT_FALSE(compared);
        EXPECT_EQ(compared.error(), error);

        image::TransformRequest turn;
        turn.path = path;
        turn.rotation_deg = 90;
        auto saved = image::save_image_transform(turn);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), error);
        EXPECT_EQ(read_file(path), bytes) << "the file is left as it was";
    }
    // The undamaged file still goes through every path.
    const std::string path = (dir / "good.png").string();
    write_file(path, good);
    EXPECT_TRUE(image::build_thumbnail_rgb(path, 24));
    EXPECT_TRUE(compare_pipeline::decode_for_compare(path));
}
