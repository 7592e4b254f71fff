// Without libFuzzer (g++ builds): mutates the seed files given on the command line, or a few
// built-in BMP and ICO headers, and feeds each variant to the fuzz entry under the sanitizers.
//   fuzz_bmp_ico [SECONDS] [SEED_FILE...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds the fuzz entry with randomly edited copies of seed inputs until a time limit passes. Seeds
// come from the files named after the first argument, or from builtin_seeds when none are given.
// The random generator starts from a constant, so the same seeds give the same sequence of inputs,
// and the time limit decides only how far it runs. Results aren't examined: a fault ends the
// process, so reaching the final message means that none did.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Buf = std::vector<std::uint8_t>;

// Writes v with its lowest byte first. The caller must leave four bytes from at onwards.
void le32(Buf& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BITMAPINFOHEADER with the given depth and compression, a palette and some pixel bytes.
Buf dib(std::uint32_t w, std::uint32_t h, std::uint16_t bpp, std::uint32_t compression) {
    // 40 header bytes, 16 palette entries of 4 bytes and 256 bytes of pixels make 360. Header
    // fields not set below keep the 0x5A filling.
    Buf b(40 + 16 * 4 + 256, 0x5A);
    le32(b, 0, 40);
    le32(b, 4, w);
    le32(b, 8, h);
    b[12] = 1;
    b[13] = 0;
    b[14] = static_cast<std::uint8_t>(bpp);
    b[15] = 0;
    le32(b, 16, compression);
    // Indexed depths declare 16 colours, the number the buffer has room for.
    le32(b, 32, bpp <= 8 ? 16 : 0);
    return b;
}

std::vector<Buf> builtin_seeds() {
    std::vector<Buf> seeds;
    for (auto [bpp, comp] : {std::pair{24, 0}, {8, 0}, {8, 1}, {4, 2}, {1, 0}, {16, 3}, {32, 3}, {32, 0}}) {
        Buf d = dib(4, 4, static_cast<std::uint16_t>(bpp), static_cast<std::uint32_t>(comp));
        Buf bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The pixel offset skips the file header, the info header and the palette: 14 + 40 + 64 =
        // 118.
        le32(bmp, 10, 14 + 40 + 16 * 4);
        bmp.insert(bmp.end(), d.begin(), d.end());
        seeds.push_back(bmp);
        Buf ico = {0, 0, 1, 0, 1, 0, 4, 4, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
        // An icon's DIB states twice the height, colour rows plus mask rows, so 8 here goes with
        // the 4 in the directory entry.
        Buf e = dib(4, 8, static_cast<std::uint16_t>(bpp), 0);
        // The directory entry holds the image's byte count at 14; its offset, 22, is the 6-byte
        // header plus this one 16-byte entry.
        le32(ico, 14, static_cast<std::uint32_t>(e.size()));
        ico.insert(ico.end(), e.begin(), e.end());
        seeds.push_back(ico);
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    std::vector<Buf> seeds;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) seeds = builtin_seeds();
    std::mt19937_64 rng(12345);
    static constexpr std::uint32_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 60000, 40, 12, 124};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long iterations = 0;
    // The clock is read once every 256 inputs to keep its cost out of the loop.
    for (; (iterations & 255) != 0 || std::chrono::steady_clock::now() < end; ++iterations) {
        Buf b = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        // An edit can cut the buffer to nothing, and a further edit would then divide by zero in
        // the remainder. The empty input is still passed on.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            switch (rng() % 5) {
                case 0: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
                case 2: b.resize(rng() % (b.size() + 1)); break;
                case 3:
                    // The size - 3 start positions keep all four bytes inside: with 4 bytes only
                    // position 0 is possible.
                    if (b.size() >= 4) le32(b, rng() % (b.size() - 3), kInteresting[rng() % std::size(kInteresting)]);
                    break;
                default: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng())); break;
            }
        }
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("fuzz_bmp_ico: %ld inputs without a fault\n", iterations);
    return 0;
}
