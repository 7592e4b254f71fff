// What an encoder takes from the heap it gives back, on every path.
#include <gtest/gtest.h>
#include <malloc.h>

#include "src/image_core/codecs/encode.hpp"
#include "tests/image_core/fixtures.hpp"

using namespace vistelo::image_core;
using namespace vistelo::testing;

namespace {

// Bytes the allocator has handed out and not had back, mapped blocks included.
std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// More than 256 colours, so the GIF save quantises.
Image many_colours(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, PixelType::Rgb8, [](auto x, auto y, auto c) {
        return c == 0 ? x % 32 * 8 : c == 1 ? y % 32 * 8 : x / 32 % 2 * 255;
    });
}

// Above 4 Mpx the quantiser works row by row with a buffer per thread, and once lost one
// of those with every save: 16.9 MB after five saves of wide pictures.
TEST(EncodeMemory, GifQuantiserGivesBackWhatItTook) {
    // The first quantisation starts the quantiser's threads, which keep what they hold.
    ASSERT_TRUE(encode_gif(many_colours(128, 128)));
    for (const auto& [w, h] : {std::pair{300u, 200u}, std::pair{7000u, 600u}}) {
        const Image picture = many_colours(w, h);
        const std::size_t before = heap_in_use();
        ASSERT_TRUE(encode_gif(picture)) << w << "x" << h;
        const std::size_t after = heap_in_use();
        EXPECT_LT(after, before + 64 * 1024) << w << "x" << h << ": " << (after - before) << " bytes kept";
    }
}

}  // namespace
