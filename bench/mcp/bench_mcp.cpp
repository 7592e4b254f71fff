// Request-response round trips through `vistelo-cli mcp --stdio` over pipes, beside `cat`
// echoing a line of the same size through the same pipes (the floor of any pipe round trip):
//   ping        {"id":N,"method":"ping"} and its answer
//   tools-list  "tools/list" and its answer (about 3 KB)
//   queued-ping a ping sent right behind a tool call that waits for a slow acknowledgement,
//               beside the same command run once by `vistelo-cli` on the command line
#include <fcntl.h>
#include <signal.h>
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

#include "bench/timing.hpp"
#include "common/paths/paths.hpp"

// Measures how long a child process takes to answer a line written to its stdin. Peer owns the
// child and its two pipes, and round_trip_ms sends a request and reads one line back, over and
// over, for both the server and cat. main keeps each Peer in its own block, so one child has ended
// before the next is measured. The last part sends two requests in one go to a new server, then
// times separate command-line runs for comparison.
extern char** environ;

namespace {

using vistelo::bench::median;

namespace fs = std::filesystem;

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench mcp: %s\n", what);
    std::exit(1);
}

// A child process on two pipes, read line by line.
class Peer {
public:
    // args is taken by value because argv needs writable pointers into strings that live until the
    // spawn.
    explicit Peer(std::vector<std::string> args) {
        int in[2], out[2];
        // With O_CLOEXEC the child keeps just the copies that dup2 places on 0 and 1. If it
        // inherited the write end of its own stdin, it would never see end of file and the
        // destructor would hang.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) die("cannot start");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Closing the pipes comes before waitpid: the child sees end of file on stdin and can leave,
    // whereas waiting first would block on a child that is still reading.
    ~Peer() {
        ::close(to_);
        ::close(from_);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    // A write may take just part of the bytes, so it loops over the rest. Nothing is read
    // meanwhile, so requests should stay small enough that the child is not stuck on its own
    // output.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(to_, bytes.data(), bytes.size());
            // main ignores SIGPIPE, so a child that has gone shows up here as a failed write
            // instead of killing the benchmark.
            if (n <= 0) die("write");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Returns the next line without its newline. One read may bring several lines; the surplus
    // stays in buf_, and the next call returns it without reading again.
    std::string line() {
        for (;;) {
            const auto lf = buf_.find('\n');
            if (lf != std::string::npos) {
                std::string l = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                return l;
            }
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            // Zero means the child closed its stdout, which is as fatal here as an error because
            // an answer is still due.
            if (n <= 0) die("read");
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

// Mean milliseconds of one round trip of `request` over `n` sequential trips.
double round_trip_ms(Peer& peer, const std::string& request, int n, std::size_t* answer_size = nullptr) {
    for (int i = 0; i < 100; ++i) {  // warm-up
        peer.send(request);
        peer.line();
    }
    const long long start = now_ns();
    std::string answer;
    for (int i = 0; i < n; ++i) {
        peer.send(request);
        answer = peer.line();
    }
    if (answer_size) *answer_size = answer.size();
    // Nanoseconds to milliseconds, then per trip: 20000 trips in 500 ms give 0.025 ms.
    return static_cast<double>(now_ns() - start) / 1e6 / n;
}

void figure(const char* name, double ours, const char* tool, double theirs) {
    std::printf("bench mcp.%s: ours %.4f ms, %s %.4f ms, ratio %.2f\n", name, ours, tool, theirs, ours / theirs);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    std::string scratch = vistelo::paths::system_temp_dir().native() + "/vistelo-bench-mcp-XXXXXX";
    if (!mkdtemp(scratch.data())) die("mkdtemp");
    const fs::path root = scratch;
    ::setenv("VISTELO_CACHE_DIR", (root / "cache").c_str(), 1);
    ::setenv("VISTELO_APP_BIN", MCP_SLOW_DESKTOP_BIN, 1);
    const std::string image = (root / "a.png").native();
    if (!vistelo::paths::write_file_atomic(image, "not decoded")) die("fixture");

    const int pings = 20000, lists = 5000;
    // Peer::line splits on newlines, and cat echoes the request as it is, so a request must end
    // with one and hold no other.
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    const std::string list = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";

    double ping_ours, list_ours, ping_cat, list_cat;
    std::size_t list_answer = 0;
    {
        Peer server({VISTELO_CLI_BIN, "mcp", "--stdio"});
        ping_ours = round_trip_ms(server, ping, pings);
        list_ours = round_trip_ms(server, list, lists, &list_answer);
    }
    {
        Peer cat({"/bin/cat"});
        ping_cat = round_trip_ms(cat, ping, pings);
        // The echoed line has the size of the tools/list answer, so both move the same bytes back.
        std::string same_size = list.substr(0, list.size() - 1);
        // Drops the newline, pads with spaces to the answer's length, and the newline goes back on
        // below. For an answer of 3000 bytes cat echoes 3000 bytes plus the newline. list_answer
        // must already be set by the server block above.
        same_size.resize(list_answer, ' ');
        list_cat = round_trip_ms(cat, same_size + "\n", lists);
    }

    // A ping right behind a call that waits for a 200 ms acknowledgement.
    const int waits = 7;
    std::vector<double> queued, one_shot;
    {
        Peer server({VISTELO_CLI_BIN, "mcp", "--stdio"});
        const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"vistelo_show",)"
                                 R"("arguments":{"image":")" + image + "\"}}}\n";
        for (int i = 0; i < waits; ++i) {
            const long long start = now_ns();
            // Both messages go out in one send, so the ping is already queued while the call is
            // waiting.
            server.send(call + ping);
            // The first line is taken as the tool call's answer and dropped; the ping's empty
            // result must come second, or the run stops.
            server.line();
            if (server.line().find("\"result\":{}") == std::string::npos) die("ping answer");
            queued.push_back(static_cast<double>(now_ns() - start) / 1e6);
        }
    }
    for (int i = 0; i < waits; ++i) {
        std::vector<std::string> args{VISTELO_CLI_BIN, "show", "--image", image};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // The clock starts before the spawn, so this figure includes starting the process, which
        // the queued ping does not pay for.
        const long long start = now_ns();
        if (::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) die("cannot start");
        posix_spawn_file_actions_destroy(&fa);
        int st = 0;
        ::waitpid(pid, &st, 0);
        one_shot.push_back(static_cast<double>(now_ns() - start) / 1e6);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) die("one-shot run failed");
    }

    std::printf("MCP server over pipes: %d pings, %d tools/list (answer %zu bytes), %d queued pings (medians)\n",
                pings, lists, list_answer, waits);
    // The rate is the inverse of the mean trip: 0.025 ms gives 40000 per second.
    std::printf("ping: %.0f round trips per second (goal: over 20000); tools/list: %.4f ms each (goal: under 0.2 ms)\n",
                1000.0 / ping_ours, list_ours);
    std::printf("queued ping: answered %.1f ms after it was sent behind a call held 200 ms by the desktop\n",
                median(queued));
    figure("ping", ping_ours, "cat", ping_cat);
    figure("tools-list", list_ours, "cat", list_cat);
    figure("queued-ping", median(queued), "vistelo-cli-one-shot", median(one_shot));
    // With an error_code, a failed clean-up does not throw after the figures are printed.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
