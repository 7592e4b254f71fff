// A quarter-turn save of a 24 MP JPEG (a lossless turn of its blocks, fsynced replace) against
// `jpegtran -perfect -copy all`, the same lossless turn, and beside it `vips rot`, which decodes
// and encodes again at q92 4:4:4 as our saves did before; same file, same run.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "common/paths/paths.hpp"
#include "src/commands/image/transform.hpp"
#include "src/image_core/codecs/jpeg.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using vistelo::bench::Clock;
using vistelo::bench::median;
using vistelo::bench::ms_since;
using vistelo::bench::run_tool;


namespace {

// The generator has a fixed seed, so a given size yields the same pixels on each call. Smooth
// waves give broad gradients and the noise adds fine grain, so the encoder has both kinds of
// content to work on.
image_core::Image synthetic_photo(std::uint32_t w, std::uint32_t h) {
    image_core::Image img{w, h, image_core::PixelType::Rgb8, {}};
    img.pixels.resize(img.stride() * h);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        const double v = double(y) / h;
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w;
            const double t = std::sin(u * 5 * 6.283 + v * 2) * std::cos(v * 4 * 6.283);
            const int base[3] = {int(120 + 90 * t + 30 * u), int(110 + 60 * std::sin(v * 9 + u * 4)),
                                 int(100 + 80 * v - 40 * t)};
            // The waves keep the three channels between 30 and 240, and noise adds at most 6
            // either way, so values stay between 24 and 246. The clamp guards the narrowing cast
            // if these constants are changed.
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
        }
    }
    return img;
}

// Folds each way a run can fail into -1: the tool did not start, was ended by a signal, or exited
// with a nonzero status. main relies on real times never being negative.
double time_tool(const std::vector<std::string>& argv) {
    const auto run = run_tool(argv);
    return run && WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0 ? run->ms : -1;
}

}  // namespace

int main() {
    const char* data_env = std::getenv("VISTELO_BENCH_DATA");
    // An empty variable counts as unset, so the data does not land in a relative "transform"
    // directory.
    const fs::path data = fs::path(data_env && *data_env ? data_env : "/tmp/vistelo-bench") / "transform";
    fs::create_directories(data);
    const fs::path src = data / "source.jpg", work = data / "work.jpg", theirs = data / "vips-out.jpg",
                   jpegtran_out = data / "jpegtran-out.jpg";
    // The source is made once and reused by later runs. A change to the generator, size or quality
    // takes effect only after the old file is removed.
    if (!fs::exists(src)) {
        // Both sides are multiples of 16 (375 and 250 blocks of 16), so no partial blocks lie at
        // the edges. jpegtran needs that, because -perfect makes it fail when a turn would leave
        // edge blocks unturned.
        auto bytes = image_core::encode_jpeg(synthetic_photo(6000, 4000), 90);
        if (!bytes || !paths::write_file_atomic(src, *bytes)) {
            std::fprintf(stderr, "bench transform: cannot write the input JPEG\n");
            return 1;
        }
    }
    // atoi gives 0 for text that is not a number, and max lifts that to one run. The sample
    // vectors are therefore never empty, which median needs to index them.
    const int runs = std::max(1, std::atoi(std::getenv("BENCH_RUNS") ? std::getenv("BENCH_RUNS") : "5"));
    std::vector<double> ours, jpegtran, vips;
    for (int i = 0; i < runs; ++i) {
        // The save works on this copy, so each round starts from the unturned source. The copy is
        // made before the clock starts and does not count.
        fs::copy_file(src, work, fs::copy_options::overwrite_existing);
        const auto t = Clock::now();
        auto r = image::save_image_transform({work.string(), 90, false, false, false});
        ours.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "bench transform: %s\n", r.error().c_str());
            return 1;
        }
        jpegtran.push_back(time_tool({"jpegtran", "-perfect", "-copy", "all", "-rotate", "90", "-outfile",
                                      jpegtran_out.string(), src.string()}));
        vips.push_back(time_tool({"vips", "rot", src.string(), theirs.string() + "[Q=92,subsample-mode=off]", "d90"}));
    }
    // A failed run is stored as -1 and sorts to the front, so with five runs a median goes
    // negative once three have failed.
    const double o = median(ours), j = median(jpegtran), v = median(vips);
    if (j < 0) std::fprintf(stderr, "bench transform: jpegtran did not run\n");
    if (v < 0) std::fprintf(stderr, "bench transform: vips rot did not run\n");
    // A ratio below 1 means our save was faster; 0.000 stands for a tool without a usable time.
    std::printf("bench transform.rotate90-jpeg-vips: ours %.1f ms, vips %.1f ms, ratio %.3f\n", o, v, v > 0 ? o / v : 0.0);
    std::printf("bench transform.rotate90-jpeg: ours %.1f ms, jpegtran %.1f ms, ratio %.3f\n", o, j, j > 0 ? o / j : 0.0);
    return 0;
}
