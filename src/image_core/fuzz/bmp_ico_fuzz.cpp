// libFuzzer entry: our own BMP and ICO readers must refuse any input without a crash.
#include <cstddef>
#include <cstdint>

#include "src/image_core/codecs/codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vistelo::image_core;
    DecodeLimits limits{64u << 20};  // keep single runs small
    Bytes bytes(data, size);
    (void)decode_bmp(bytes, limits);
    (void)decode_ico(bytes, limits);
    (void)decode_dib(bytes, true, limits);
    return 0;
}
