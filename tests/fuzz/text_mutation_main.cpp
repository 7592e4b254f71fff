// Without libFuzzer (g++ builds): mutates seed documents (the files given, or built-in JSON and
// automation requests) and feeds each variant to the fuzz entry under the sanitizers.
//   fuzz_json_request [SECONDS] [SEED_FILE...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Called directly from main, so a failed round trip aborts this whole process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const char* const kSeeds[] = {
    R"({"a":1,"b":[true,false,null],"c":{"d":"e\u00e9\n","f":-0.5e10}})",
    R"([1, 2.0, -3, 18446744073709551615, 1e308, "x", [], {}])",
    R"({"command":"show","paths":["/tmp/a.png"],"json":true,"wait":true,"focus":false})",
    R"({"command":"compare","left":"/a.png","right":"/b.png","output_dir":"/tmp","label":"x"})",
    R"({"command":"dir-compare","left":"/a","right":"/b","wait":false,"ack_path":"/tmp/r.ack.json"})",
    R"({"command":"pin","path":"/a.png","opacity":0.5,"always_on_top":true})",
    R"({"command":"clipboard-watch","enabled":true})",
    R"("\ud83d\ude00 \\ \" \/ \b\f\r\t")",
};

// Pieces that random bit flips seldom build: half a surrogate pair, a number too large for a
// double, a byte that UTF-8 never uses, and nested arrays left open.
const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\u", "\\ud800", "null", "true", "1e999",
                               "-0", "\"command\"", "\"show\"", "\"board\"", "\xff", "\xc3\xa9", "0.", "[[[[[["};

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is not a number, and the loop then runs no input.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    std::vector<std::string> seeds;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        // A file that cannot be opened adds an empty string, which still counts as a seed and
        // keeps the built-in ones out.
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) seeds.assign(std::begin(kSeeds), std::end(kSeeds));
    // The fixed seed repeats the same sequence of variants for the same seed documents; only its
    // length depends on the clock.
    std::mt19937_64 rng(4242);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int batch = 0; batch < 256; ++batch, ++runs) {
            // Edits work on a copy, so they never pile up from one input to the next.
            std::string s = seeds[rng() % seeds.size()];
            const int edits = 1 + static_cast<int>(rng() % 6);
            for (int e = 0; e < edits; ++e) {
                // The range includes s.size(), so an insertion can also append.
                const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
                switch (rng() % 5) {
                    // The empty checks here and below prevent a modulo by zero.
                    case 0: if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8)); break;
                    case 1: if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 8); break;
                    case 2: s.insert(at, kTokens[rng() % std::size(kTokens)]); break;
                    // The new length is at most the old one, so this only truncates.
                    case 3: s.resize(rng() % (s.size() + 1)); break;
                    default: if (!s.empty()) s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
                }
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        }
    }
    std::printf("fuzz_json_request: %ld inputs without a fault\n", runs);
    return 0;
}
