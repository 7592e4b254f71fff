// Folder listing against `find | sort -V` with the same stats: scan_folder on flat folders of
// 1k, 10k and 50k images sorted by name and by modified, the peak memory of the 50k answer, and
// the compare walk of a 100k tree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "common/json/json.hpp"
#include "src/commands/scanner/compare_walk.hpp"
#include "src/commands/scanner/folder_listing.hpp"

extern char** environ;

namespace fs = std::filesystem;
using vistelo::scanner::scan_compare_folder;
using vistelo::bench::best_ms;
using vistelo::scanner::scan_folder_json;

namespace {

fs::path data_root() {
    if (const char* d = std::getenv("VISTELO_BENCH_DATA"); d && *d) return fs::path(d) / "scan";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".cache" / "vistelo-bench" / "scan";
}

// `count` hard links to one small PNG-named file, made once and kept between runs.
void make_flat(const fs::path& dir, int count, const std::string& prefix = "IMG_") {
    const fs::path done = dir / ".complete";
    if (fs::exists(done)) return;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path seed = dir / ".seed";
    { std::FILE* f = std::fopen(seed.c_str(), "wb"); std::fputs("\x89PNG\r\n\x1a\n-bench-", f); std::fclose(f); }
    for (int i = 0; i < count; ++i) fs::create_hard_link(seed, dir / (prefix + std::to_string(i) + ".png"));
    std::FILE* f = std::fopen(done.c_str(), "wb");
    std::fclose(f);
}

void make_tree(const fs::path& root, int folders, int per_folder) {
    const fs::path done = root / ".complete";
    if (fs::exists(done)) return;
    fs::remove_all(root);
    for (int i = 0; i < folders; ++i)
        make_flat(root / ("set" + std::to_string(i / 10)) / ("part" + std::to_string(i)), per_folder, "shot-");
    std::FILE* f = std::fopen(done.c_str(), "wb");
    std::fclose(f);
}

// The reference pipeline, with the folder passed as an argument rather than spliced into the
// script text; its output is discarded.
void run_pipeline(const fs::path& dir, bool recursive) {
    const std::string script = recursive ? "find \"$1\" -type f -printf '%s %T@ %p\\n' | sort -V"
                                         : "find \"$1\" -maxdepth 1 -type f -printf '%s %T@ %p\\n' | sort -V";
    const std::string d = dir.string();
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", d.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Peak resident memory in MB of a fresh run of this program that builds one form of the 50k
// answer ("none" gives the program's own base).
double peak_mb(const char* form) {
    const char* argv[] = {"bench_scan", "--answer", form, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The answer as a tree of values, the form it had before it was written straight to text.
std::string answer_as_tree(const fs::path& dir) {
    using namespace vistelo::scanner;
    auto images = probe_folder_images(dir);
    sort_probed_images(images, SortMode::Name);
    vistelo::json::Value tree = vistelo::json::Value::array();
    tree.as_array().reserve(images.size());
    for (const auto& i : images)
        if (auto e = build_image_entry(i.path, i.probe)) tree.push(to_json(std::move(*e)));
    return vistelo::json::write_compact(tree);
}

void report(const std::string& figure, double ours, double theirs) {
    std::printf("bench scan.%s: ours %.1f ms, find+sort %.1f ms, ratio %.2f\n", figure.c_str(), ours, theirs,
                ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = data_root();
    std::size_t sink = 0;
    if (argc == 3 && std::string(argv[1]) == "--answer") {
        // One answer as the shell sends it: built, then written to text.
        const std::string form = argv[2];
        const fs::path dir = root / "flat-50k";
        if (form == "text") sink += vistelo::json::write_compact(scan_folder_json(dir, "name")).size();
        if (form == "tree") sink += answer_as_tree(dir).size();
        return sink == 0 && form != "none";
    }
    {
        // First, while this process is small: a spawned child starts out counted at its
        // parent's peak until it replaces itself.
        make_flat(root / "flat-50k", 50000);
        const double base = peak_mb("none");
        const double ours = peak_mb("text") - base;
        const double tree = peak_mb("tree") - base;
        std::printf("bench scan.answer-rss-50k: ours %.1f MB, value tree %.1f MB, ratio %.2f\n", ours, tree,
                    ours / tree);
    }
    struct Flat { const char* name; int count; int rounds; };
    for (const Flat f : {Flat{"1k", 1000, 15}, Flat{"10k", 10000, 9}, Flat{"50k", 50000, 5}}) {
        const fs::path dir = root / (std::string("flat-") + f.name);
        make_flat(dir, f.count);
        run_pipeline(dir, false);  // warm the caches for both sides
        const double theirs = best_ms(f.rounds, [&] { run_pipeline(dir, false); });
        for (const char* mode : {"name", "modified"}) {
            const double ours = best_ms(f.rounds, [&] {
                sink += vistelo::json::write_compact(scan_folder_json(dir, mode)).size();
            });
            report(std::string("folder-") + f.name + "-" + mode, ours, theirs);
        }
    }
    const fs::path tree = root / "tree-100k";
    make_tree(tree, 100, 1000);
    run_pipeline(tree, true);
    const double theirs = best_ms(3, [&] { run_pipeline(tree, true); });
    const double ours = best_ms(3, [&] {
        sink += vistelo::json::write_compact(to_json(scan_compare_folder(tree, "natural", true, std::nullopt))).size();
    });
    report("compare-tree-100k", ours, theirs);
    return sink == 0;
}
