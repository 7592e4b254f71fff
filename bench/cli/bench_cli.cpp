// Times whole runs of vistelo-cli (started with posix_spawn, stdio on /dev/null, waited for)
// beside /bin/true started the same way, the floor for any process start:
//   no-wait  `vistelo-cli --no-wait show --image X`, desktop = /bin/true
//   wait     `vistelo-cli show --image X`, desktop = a stand-in that acknowledges at once
//   ack      from the acknowledgement's rename to the client's exit (the 50 ms poll's share)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/paths/paths.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Runs to the end; returns the monotonic time at which it was seen to exit.
long long run(const std::vector<std::string>& args) {
    // argv needs writable char pointers, so they point into a local copy that must stay unchanged
    // until the spawn.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] has to be a path to the program.
    if (posix_spawn(&pid, copy[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench cli: cannot start %s\n", copy[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    const long long end = now_ns();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "bench cli: %s failed\n", copy[0].c_str());
        std::exit(1);
    }
    return end;
}

// Sorts its own copy. An even count gives the upper of the two middle values: with 40 samples,
// index 20, the 21st smallest. The vector must not be empty.
double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// f returns the end time itself, so work it does after the run, such as finding and deleting the
// note, stays out of the sample.
template <class F> double time_ms(int n, F f) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        const long long start = now_ns();
        const long long end = f();
        t.push_back(static_cast<double>(end - start) / 1e6);
    }
    return median_ms(t);
}

void line(const char* figure, double ours, const char* tool, double theirs) {
    std::printf("bench cli.%s: ours %.2f ms, %s %.2f ms, ratio %.2f\n", figure, ours, tool, theirs, ours / theirs);
}

}  // namespace

int main() {
    const int n = 40;
    std::string scratch = vistelo::paths::system_temp_dir().native() + "/vistelo-bench-cli-XXXXXX";
    if (!mkdtemp(scratch.data())) return 1;
    const fs::path root = scratch;
    setenv("VISTELO_CACHE_DIR", (root / "cache").c_str(), 1);
    const std::string image = (root / "a.png").native();
    if (!vistelo::paths::write_file_atomic(image, "not decoded")) return 1;
    const std::string out_dir = (root / "requests").native();

    const double floor = time_ms(n, [] { return run({"/bin/true"}); });

    setenv("VISTELO_APP_BIN", "/bin/true", 1);
    const double no_wait = time_ms(n, [&] {
        return run({VISTELO_CLI_BIN, "--no-wait", "--output-dir", out_dir, "show", "--image", image});
    });

    setenv("VISTELO_APP_BIN", CLI_FAKE_ACK_BIN, 1);
    std::vector<double> notice;
    const double waited = time_ms(n, [&] {
        const long long end = run({VISTELO_CLI_BIN, "--output-dir", out_dir, "show", "--image", image});
        // The newest ".t" note belongs to this run.
        fs::path newest;
        fs::file_time_type when{};
        for (const auto& e : fs::directory_iterator(out_dir))
            if (e.path().extension() == ".t" && (newest.empty() || e.last_write_time() > when)) {
                newest = e.path();
                when = e.last_write_time();
            }
        auto t = vistelo::paths::read_file(newest);
        // Both readings come from CLOCK_MONOTONIC, which the two processes share: a note of
        // 5000000000 and an end of 5012500000 give 12.5 ms.
        if (t) notice.push_back(static_cast<double>(end - std::stoll(*t)) / 1e6);
        // Leaves no note behind for the next pass to mistake for its own.
        fs::remove(newest);
        return end;
    });
    const double floor_after = time_ms(n, [] { return run({"/bin/true"}); });
    // The floor is taken before and after the client runs; the lower median is the one compared
    // against.
    const double base = std::min(floor, floor_after);

    std::printf("vistelo-cli, %d runs each, medians; /bin/true is the floor of one process start\n", n);
    std::printf("no-wait is %.2f ms above the floor (goal: within 3 ms)\n", no_wait - base);
    line("no-wait", no_wait, "/bin/true", base);
    line("wait", waited, "/bin/true", base);
    // The 50.0 is a fixed reference, not a measurement, so this ratio reads as a share of one poll
    // interval.
    line("ack-notice", median_ms(notice), "poll-interval", 50.0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
