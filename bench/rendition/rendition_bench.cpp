// Screen-sized JPEGs for a 1600x1000 box: ours (scaled decode, upright, sRGB, encoded at
// quality 90) against `djpeg -scale` at the same DCT step, best of BENCH_RUNS rounds each, on
// the files given as arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/timing.hpp"
#include "src/commands/image/rendition.hpp"

using namespace vistelo;

namespace {

constexpr std::uint32_t kBoxWidth = 1600, kBoxHeight = 1000;

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 5);
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        image::Rendition r;
        const double ours = bench::best_ms(runs, [&] { r = image::make_rendition(path, kBoxWidth, kBoxHeight); });
        if (!r.shown || r.bytes.empty()) {
            std::fprintf(stderr, "bench rendition: %s was not reduced\n", path.c_str());
            return 1;
        }
        // The DCT step ours takes: the smallest n/8 that covers the fit.
        const auto fit = image_core::fit_into(r.shown->width, r.shown->height, kBoxWidth, kBoxHeight);
        unsigned n = 1;
        while (n < 8 && (r.shown->width * n + 7) / 8 < fit.width) ++n;
        const std::string scale = std::to_string(n) + "/8";
        const double theirs = bench::best_ms(runs, [&] {
            if (!bench::run_tool({"djpeg", "-scale", scale, "-outfile", "/dev/null", path}))
                std::fprintf(stderr, "bench rendition: djpeg did not start\n");
        });
        std::printf("bench rendition.jpeg-%ux%u: ours %.0f ms, djpeg -scale %s %.0f ms, ratio %.2f\n", r.shown->width,
                    r.shown->height, ours, scale.c_str(), theirs, ours / theirs);
        std::fflush(stdout);
    }
    return 0;
}
