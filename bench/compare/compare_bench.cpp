// A cold prepare_compare_pair on two 24 MP JPEGs against odiff and ImageMagick's RMSE compare on
// the same pair in the same run; then the warm answers from the normalised-pair cache and from
// the metrics record.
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
#include "src/commands/compare_pipeline/compare_engine.hpp"
#include "src/image_core/codecs/jpeg.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using vistelo::bench::Clock;
using vistelo::bench::median;
using vistelo::bench::ms_since;
using vistelo::bench::run_tool;


namespace {

// Photo-like content: smooth colour fields, texture and sensor-like noise; `shift` alters a
// region so the pair differs the way two edits of one photo do.
image_core::Image synthetic_photo(std::uint32_t w, std::uint32_t h, unsigned seed, int shift) {
    image_core::Image img{w, h, image_core::PixelType::Rgb8, {}};
    img.pixels.resize(img.stride() * h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        const double v = double(y) / h;
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w;
            const double t = std::sin(u * 4 * 6.283 + v * 2) * std::cos(v * 3 * 6.283);
            const bool region = shift && u > 0.3 && u < 0.7 && v > 0.2 && v < 0.6;
            const int d = region ? shift : 0;
            const int base[3] = {int(120 + 90 * t + 30 * u) + d, int(110 + 60 * std::sin(v * 9 + u * 4)),
                                 int(100 + 80 * v - 40 * t) - d};
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
        }
    }
    return img;
}

bool ensure_jpeg(const fs::path& p, unsigned seed, int shift) {
    if (fs::exists(p)) return true;
    auto bytes = image_core::encode_jpeg(synthetic_photo(6000, 4000, seed, shift), 90);
    return bytes && paths::write_file_atomic(p, *bytes).has_value();
}

// Wall time of one run of `argv`; negative when it cannot start or fails.
double time_tool(const std::vector<std::string>& argv) {
    const auto run = run_tool(argv);
    // Both tools answer "images differ" with a non-zero status; only a crash or 127 is a failure.
    if (!run || !WIFEXITED(run->status) || WEXITSTATUS(run->status) == 127) return -1;
    return run->ms;
}

void line(const char* figure, double ours, const char* tool, double theirs) {
    std::printf("bench compare.%s: ours %.3f ms, %s %.1f ms, ratio %.3f\n", figure, ours, tool, theirs,
                theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main() {
    const char* data_env = std::getenv("VISTELO_BENCH_DATA");
    const fs::path data = fs::path(data_env && *data_env ? data_env : "/tmp/vistelo-bench") / "compare";
    fs::create_directories(data);
    const fs::path a = data / "a.jpg", b = data / "b.jpg";
    if (!ensure_jpeg(a, 1, 0) || !ensure_jpeg(b, 1, 24)) {
        std::fprintf(stderr, "bench compare: cannot write the input JPEGs\n");
        return 1;
    }
    const char* odiff_env = std::getenv("ODIFF_BIN");
    const std::string odiff = odiff_env && *odiff_env ? odiff_env : "odiff";
    const int runs = std::max(1, std::atoi(std::getenv("BENCH_RUNS") ? std::getenv("BENCH_RUNS") : "5"));
    const fs::path cache = data / "engine-cache";

    std::vector<double> cold, odiff_ms, magick_ms, warm_norm, warm_metrics;
    compare_pipeline::CompareResult metrics;
    for (int i = 0; i < runs; ++i) {
        fs::remove_all(cache);
        compare_pipeline::CompareEngineOptions o;
        o.cache_root = cache;
        compare_pipeline::CompareEngine engine(o);
        const auto t = Clock::now();
        auto r = engine.run_compare_job(a.string(), b.string(), 1);
        cold.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "bench compare: %s\n", r.error().c_str());
            return 1;
        }
        metrics = r->metrics;
        odiff_ms.push_back(time_tool({odiff, a.string(), b.string(), (data / "diff.png").string()}));
        magick_ms.push_back(time_tool({"compare", "-metric", "RMSE", a.string(), b.string(), "null:"}));

        // Warm: the normalised pair in memory (record removed), then the record on disk.
        for (const auto& e : fs::recursive_directory_iterator(cache))
            if (e.is_regular_file()) fs::remove(e.path());
        auto t2 = Clock::now();
        auto n = engine.run_compare_job(a.string(), b.string(), 2);
        warm_norm.push_back(ms_since(t2));
        if (!n || !n->profile.normalized_cache_hit) std::fprintf(stderr, "bench compare: no normalised-pair hit\n");
        t2 = Clock::now();
        auto m = engine.run_compare_job(a.string(), b.string(), 3);
        warm_metrics.push_back(ms_since(t2));
        if (!m || !m->profile.metrics_cache_hit) std::fprintf(stderr, "bench compare: no metrics-record hit\n");
    }
    std::printf("similarity %.6f rms %.6f at %ux%u\n", metrics.similarity, metrics.rms, metrics.norm_width,
                metrics.norm_height);
    const double od = median(odiff_ms), im = median(magick_ms);
    if (od < 0) std::fprintf(stderr, "bench compare: odiff did not run (%s)\n", odiff.c_str());
    if (im < 0) std::fprintf(stderr, "bench compare: ImageMagick compare did not run\n");
    line("cold", median(cold), "odiff", od);
    line("cold-imagemagick", median(cold), "compare", im);
    line("warm-normalized", median(warm_norm), "odiff", od);
    line("warm-metrics", median(warm_metrics), "odiff", od);
    return 0;
}
