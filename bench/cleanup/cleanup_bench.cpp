// Clean-up of a cache of 100k thumbnails, under and over the size cap, against
// `find <root> -type f -mtime +30 -delete` on an identical tree in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "src/app/cache_cleanup.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 100'000;
constexpr std::int64_t kSec = 1'000'000'000;

// 100k files in 256 shard folders; every tenth is 40 days old, the rest a day old. `size`
// is the apparent size (sparse), so "over" exceeds 2 GiB without using the disk.
void make_tree(const fs::path& root, std::uint64_t size, std::int64_t now_ns) {
    fs::remove_all(root);
    for (int shard = 0; shard < 256; ++shard) fs::create_directories(root / "thumbs" / std::to_string(shard));
    for (int i = 0; i < kFiles; ++i) {
        auto p = root / "thumbs" / std::to_string(i % 256) / (std::to_string(i) + ".jpg");
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) std::abort();
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
        const std::int64_t age = (i % 10 == 0 ? 40 : 1) * 86400 * kSec + i;
        struct timespec ts[2];
        ts[0].tv_sec = (now_ns - age) / kSec;
        ts[0].tv_nsec = (now_ns - age) % kSec;
        ts[1] = ts[0];
        ::futimens(fd, ts);
        ::close(fd);
    }
}

double run_find(const fs::path& root) {
    std::string r = root.string();
    const char* argv[] = {"find", r.c_str(), "-type", "f", "-mtime", "+30", "-delete", nullptr};
    auto t = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "find", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double run_ours(const fs::path& root, std::int64_t now_ns, vistelo::app::CleanupReport& report) {
    vistelo::app::CleanupOptions o;
    o.cache_root = root;
    o.now_ns = now_ns;
    auto t = Clock::now();
    report = vistelo::app::clean_cache(o);
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main() {
    const char* data = std::getenv("VISTELO_BENCH_DATA");
    fs::path base = fs::path(data && *data ? data : fs::temp_directory_path().string()) / "cleanup";
    const std::int64_t now = vistelo::app::wall_clock_ns();
    struct Scenario {
        const char* name;
        std::uint64_t size;
    };
    // 100k x 24 KiB = 2.29 GiB: over the cap even after the old tenth is pruned.
    const Scenario scenarios[] = {{"under-cap", 4096}, {"over-cap", 24 * 1024}};
    for (const auto& s : scenarios) {
        // Each tree is made and written back just before its own run, so neither starts warmer;
        // the order alternates and the median of three rounds is kept (this machine is noisy).
        vistelo::app::CleanupReport report;
        std::vector<double> ours_ms, find_ms;
        for (int round = 0; round < 3; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool ours_now = (side == 0) == (round % 2 == 0);
                const fs::path tree = base / (ours_now ? "ours" : "find");
                make_tree(tree, s.size, now);
                ::sync();
                if (ours_now) ours_ms.push_back(run_ours(tree, now, report));
                else find_ms.push_back(run_find(tree));
            }
        }
        std::sort(ours_ms.begin(), ours_ms.end());
        std::sort(find_ms.begin(), find_ms.end());
        const double ours = ours_ms[1], theirs = find_ms[1];
        std::printf("%s: aged out %llu, capped %llu, cache after %llu bytes\n", s.name,
                    static_cast<unsigned long long>(report.aged_out), static_cast<unsigned long long>(report.capped),
                    static_cast<unsigned long long>(report.cache_bytes_after));
        std::printf("bench cleanup.%s: ours %.0f ms, find %.0f ms, ratio %.2f\n", s.name, ours, theirs, ours / theirs);
    }
    fs::remove_all(base);
    return 0;
}
