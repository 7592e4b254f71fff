// A cold "check_for_update" (no cache: fetch, validate, save) as one process, against `curl`
// fetching the same manifest from the same loopback server, certificate and resolve.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "src/commands/update/channel.hpp"
#include "src/commands/update/check.hpp"
#include "tests/commands/update/loopback_https.hpp"

extern char** environ;

namespace {

using namespace vistelo;

// Takes the strings by value because posix_spawnp wants writable char pointers, and these copies
// stay alive until it returns. Gives the exit status, or -1 when the program did not start or was
// ended by a signal.
int spawn_wait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For an even count this takes the upper of the two middle values: with 30 runs, index 15, the
// sixteenth smallest. The sample must not be empty.
double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One cold check; the child mode of this program.
int once(int port, const char* ca, const char* cache) {
    update::UpdateSettings s;
    s.product_host = testing::LoopbackHttps::kHost;
    s.product_domain = "https://" + s.product_host + ":" + std::to_string(port);
    update::CheckEnv env;
    // env keeps only a pointer to s, so s has to outlive the check below.
    env.settings = &s;
    env.tls.ca_file = ca;
    // Same form as curl's --resolve, host:port:address. The request keeps the host name, which the
    // certificate is checked against, while the connection goes to loopback.
    env.tls.resolve = {s.product_host + ":" + std::to_string(port) + ":127.0.0.1"};
    // Removing the file makes the check cold, and it also lets the existence test below show that
    // this very run saved its result.
    std::filesystem::remove(cache);
    setenv("VISTELO_UPDATE_CACHE_FILE", cache, 1);
    auto r = update::check_for_update(env);
    return r && *r && std::filesystem::exists(cache) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The parent starts this same program again for each of our runs, so the child mode has to
    // branch off before a second server is set up.
    if (argc == 5 && std::string(argv[1]) == "--once") return once(std::atoi(argv[2]), argv[3], argv[4]);
    testing::LoopbackHttps server;
    const std::string path = "/updates/100001/windows/official/latest.json";
    std::string manifest = R"({"version": "1.4.0", "notes": ")" + std::string(2000, 'n') + R"(", "cache": {"ttl_seconds": 60}})";
    server.route(path, {200, manifest});
    auto tls = server.tls();
    testing::TempDir dir;
    const std::string cache = (dir / "cache.json").string();
    // The link names the running binary itself, whatever argv[0] or the current directory say.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string port = std::to_string(server.port());
    const int runs = 30;
    std::vector<double> ours, curl;
    for (int i = 0; i < runs; ++i) {
        // The two sides alternate within each round, so a slow drift in machine load falls on both
        // alike. Each time covers process start and exit as well as the fetch.
        for (int which = 0; which < 2; ++which) {
            auto start = std::chrono::steady_clock::now();
            int rc = which == 0 ? spawn_wait({self, "--once", port, tls.ca_file, cache})
                                : spawn_wait({"curl", "-sS", "-o", "/dev/null", "--cacert", tls.ca_file, "--resolve",
                                              tls.resolve[0], "-H", "X-Vistelo-App-Id: 100001", server.url(path)});
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // One failed run ends the whole bench, so the medians are taken from successful runs
            // only.
            if (rc != 0) {
                std::fprintf(stderr, "bench update: %s run failed (%d)\n", which == 0 ? "our" : "curl", rc);
                return 1;
            }
            (which == 0 ? ours : curl).push_back(ms);
        }
    }
    double a = median_ms(ours), b = median_ms(curl);
    std::printf("bench update.cold-check: ours %.1f ms, curl %.1f ms, ratio %.2f\n", a, b, a / b);
    return 0;
}
