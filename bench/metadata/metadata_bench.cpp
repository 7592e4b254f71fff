// One list row's metadata record (get_metadata: format, size, colour type, file times and
// identity) against `vipsheader`, which reads the header alone, best of BENCH_RUNS rounds each,
// on the files given as arguments.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/timing.hpp"
#include "src/commands/metadata/metadata.hpp"

using namespace vistelo;

int main(int argc, char** argv) {
    const int runs = std::max(1, std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 5);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        std::expected<json::Value, std::string> record;
        const double ours = bench::best_ms(runs, [&] { record = metadata::get_metadata(path); });
        if (!record || record->find("width")->as_uint() == 0) {
            std::fprintf(stderr, "bench metadata: %s has no size\n", path.c_str());
            return 1;
        }
        const double theirs = bench::best_ms(runs, [&] {
            if (!bench::run_tool({"vipsheader", path})) std::fprintf(stderr, "bench metadata: vipsheader did not start\n");
        });
        std::string format = record->find("format")->as_string();
        for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::printf("bench metadata.%s-%llux%llu: ours %.2f ms, vipsheader %.2f ms, ratio %.4f\n", format.c_str(),
                    static_cast<unsigned long long>(record->find("width")->as_uint()),
                    static_cast<unsigned long long>(record->find("height")->as_uint()), ours, theirs, ours / theirs);
        std::fflush(stdout);
    }
    return 0;
}
