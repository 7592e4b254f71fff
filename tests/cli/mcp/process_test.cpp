// `vistelo-cli mcp --stdio` as a client starts it: exit statuses, the standard-error line,
// closed and missing streams, calls served in order, and no leaked children or descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tests/support/temp_dir.hpp"

// Runs the built command-line program as a real child process and talks to it over pipes, so the
// tests see its exit status, the exact bytes it writes and what it leaves behind in the kernel. A
// test calls Server::start, exchanges lines through send and line or message, and ends with
// finish, which closes the input, drains the outputs and reaps the child. The child inherits its
// settings from the environment of the test process, so variables must be set before start. The
// last test also inspects the running server through /proc.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Absent leaves the child without that descriptor number. Closed has a meaning for stdout alone;
// given for stdin it acts like Pipe, because start compares `in` with Absent and nothing else.
enum class Stream { Pipe, Closed, Absent };

// A plain handle without a destructor: finish must be called once, or the descriptors stay open
// and the child is never reaped.
struct Server {
    pid_t pid = -1;
    int in = -1;   // our end of its stdin
    int out = -1;  // our end of its stdout
    int err = -1;  // our end of its stderr

    // Starts the server in `cwd`; stdout Closed means a pipe whose read end is already closed.
    static Server start(const fs::path& cwd, std::vector<std::string> args = {"mcp", "--stdio"},
                        Stream in = Stream::Pipe, Stream out = Stream::Pipe) {
        Server s;
        // Close-on-exec keeps the six pipe ends out of the child, apart from the copies dup2
        // makes. Otherwise the child would hold a write end of its own stdin and never see end of
        // input.
        int pin[2], pout[2], perr[2];
        EXPECT_EQ(::pipe2(pin, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(pout, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(perr, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (in == Stream::Absent) posix_spawn_file_actions_addclose(&fa, 0);
        else posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        // With descriptor 1 closed, the next file the program opens could be given that number and
        // receive the answers. MissingStreams depends on this start condition.
        if (out == Stream::Absent) posix_spawn_file_actions_addclose(&fa, 1);
        else posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
        // Changes the folder in the child alone, so a relative path such as a.png resolves there
        // while the test process stays where it is.
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> all{VISTELO_CLI_BIN};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers refer into the strings of `all`, which must not be changed or destroyed
        // before the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&s.pid, VISTELO_CLI_BIN, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(pin[0]);
        ::close(pout[1]);
        ::close(perr[1]);
        // The test holds no write end of stdout or stderr any more, so its reads can reach end of
        // file once the child is gone.
        s.in = pin[1];
        s.out = pout[0];
        s.err = perr[0];
        // This happens before start returns, hence before a request can be sent, so the first
        // answer already meets a broken pipe. The -1 makes finish skip the stream.
        if (out == Stream::Closed) {
            ::close(s.out);
            s.out = -1;
        }
        return s;
    }

    // A pipe may accept part of the bytes, so the rest is sent again. The assertion leaves this
    // function alone; the calling test goes on.
    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(in, bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // One line of stdout, without its LF.
    std::string line() const {
        // Reading one byte at a time takes nothing beyond the LF, so the next line, or finish,
        // finds the rest. End of file or an error also ends the line, so an empty string can mean
        // that the server is gone.
        std::string s;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') s.push_back(c);
        return s;
    }
    vistelo::json::Value message() const {
        auto v = vistelo::json::parse(line());
        EXPECT_TRUE(v.has_value());
        return v ? *v : vistelo::json::Value();
    }
    void close_input() {
        if (in >= 0) ::close(in);
        in = -1;
    }
    struct End {
        int status = -1;
        std::string out, err;
    };
    // The order matters: end of input is what lets the server stop, and the outputs are read to
    // their end before waiting, since a child blocked on a full pipe would never exit.
    End finish() {
        close_input();
        End e;
        const auto drain = [](int fd, std::string& into) {
            if (fd < 0) return;
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
        };
        drain(out, e.out);
        drain(err, e.err);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // Death by a signal is reported as a shell does: SIGPIPE, number 13, gives 141, which
        // cannot be mistaken for the status 1 of a reported failure.
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return e;
    }
};

class McpProcess : public ::testing::Test {
protected:
    // With SIGPIPE ignored, writing to a server that has ended fails the assertion in send instead
    // of killing the test program. Ignored signals stay ignored across exec, so the child starts
    // with the same setting.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ::setenv("VISTELO_APP_BIN", FAKE_DESKTOP_BIN, 1);
        ::setenv("FAKE_DESKTOP_MODE", "ack", 1);
        ::setenv("DISPLAY", ":fake", 1);  // the fake stands for a program on a display
        vistelo::testing::write_file(dir / "a.png", "x");
    }
    void TearDown() override {
        ::unsetenv("VISTELO_APP_BIN");
        ::unsetenv("FAKE_DESKTOP_MODE");
        ::unsetenv("DISPLAY");
    }
    vistelo::testing::TempDir dir;
};

constexpr std::string_view kPong1 = R"({"id":1,"jsonrpc":"2.0","result":{}})";

TEST_F(McpProcess, EndOfInputEndsWithStatusZeroAfterTheLastLine) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"mcp"}, {"mcp", "--stdio"}}) {
        Server s = Server::start(dir.path(), args);
        // Three line endings in one input: CRLF, an empty line that gets no answer, and a last
        // line ended by end of input instead of LF. Two answers result.
        s.send("{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"ping\"}");
        const auto end = s.finish();
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.out, std::string(kPong1) + "\n" + R"({"id":2,"jsonrpc":"2.0","result":{}})" + "\n");
        EXPECT_EQ(end.err, "");
    }
}

TEST_F(McpProcess, InvalidUtf8FailsWithTheStandardErrorLine) {
    Server s = Server::start(dir.path());
    // The byte FE occurs nowhere in UTF-8. The ping before it is answered, the one after it is
    // not.
    s.send("{\"id\":1,\"method\":\"ping\"}\n\xFE\n{\"id\":2,\"method\":\"ping\"}\n");
    const auto end = s.finish();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, std::string(kPong1) + "\n");
    EXPECT_EQ(end.err, "Vistelo MCP server failed: stream did not contain valid UTF-8\n");
}

TEST_F(McpProcess, ClosedStdoutIsAWriteFailureNotASignal) {
    Server s = Server::start(dir.path(), {"mcp", "--stdio"}, Stream::Pipe, Stream::Closed);
    s.send("{\"id\":1,\"method\":\"ping\"}\n");
    const auto end = s.finish();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "Vistelo MCP server failed: Broken pipe (os error 32)\n");
}

TEST_F(McpProcess, MissingStreams) {
    // No stdin: nothing to serve.
    Server none = Server::start(dir.path(), {"mcp", "--stdio"}, Stream::Absent);
    EXPECT_EQ(none.finish().status, 0);

    // No stdout: answers are dropped, calls still run, and no request file takes its place.
    Server s = Server::start(dir.path(), {"mcp", "--stdio"}, Stream::Pipe, Stream::Absent);
    // The folder is not created here. Listing a missing folder throws, so the loop below also
    // proves that the server made it.
    const fs::path out_dir = dir / "requests";
    s.send(R"({"id":1,"method":"tools/call","params":{"name":"vistelo_show","arguments":{"image":"a.png","output_dir":")" +
           out_dir.native() + R"("}}})" + "\n");
    const auto end = s.finish();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    int requests = 0;
    for (const auto& e : fs::directory_iterator(out_dir)) {
        const std::string name = e.path().filename().native();
        // The suffix leaves out companion files such as the fake's record, whose name is the
        // request's plus ".seen".
        if (!name.ends_with("-show.json")) continue;
        ++requests;
        // An answer written into the request file would leave more than one JSON value there, and
        // parsing would fail.
        EXPECT_TRUE(vistelo::json::parse(vistelo::testing::read_file(e.path())).has_value()) << name;
    }
    EXPECT_EQ(requests, 1);
}

TEST_F(McpProcess, ACallHoldsTheLoopAndLaterLinesWaitForIt) {
    Server s = Server::start(dir.path());
    // Both lines arrive together; the ping is read only once the waiting call has its answer.
    s.send(R"({"id":1,"method":"tools/call","params":{"name":"vistelo_show","arguments":{"image":"a.png"}}})"
           "\n"
           R"({"id":2,"method":"ping"})"
           "\n");
    const auto call = s.message();
    EXPECT_EQ(vistelo::json::write_compact(*call.find("id")), "1");
    const auto* content = call.find("result")->find("structuredContent");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->find("message")->as_string(), "Handled show.");
    EXPECT_EQ(call.find("result")->find("isError")->as_bool(), false);
    EXPECT_EQ(s.line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(s.finish().status, 0);
}

int count_fds(pid_t pid) {
    int n = 0;
    // The listing belongs to the other process, so the descriptor this loop opens is not counted.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Children of `pid` that have exited but were never reaped.
int count_zombies(pid_t pid) {
    int zombies = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().native();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // A process can end between the listing and the read; its entry is then skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the command name may hold blanks, so read after its ")".
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        // For "12 (a b) Z 7 ..." the remaining text is " Z 7 ...", which gives state 'Z' and
        // parent 7.
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid && state == 'Z') ++zombies;
    }
    return zombies;
}

TEST_F(McpProcess, AThousandCallsLeaveNoZombiesAndNoNewDescriptors) {
    ::setenv("FAKE_DESKTOP_MODE", "none", 1);
    Server s = Server::start(dir.path());
    const std::string call =
        R"({"id":1,"method":"tools/call","params":{"name":"vistelo_show","arguments":{"image":"a.png","wait":false}}})"
        "\n";
    // Each answer is read before the next call is sent, so no request is pending when descriptors
    // are counted.
    const auto run_calls = [&](int n) {
        for (int i = 0; i < n; ++i) {
            s.send(call);
            const std::string answer = s.line();
            ASSERT_NE(answer.find(R"("isError":false)"), std::string::npos) << answer;
        }
    };
    // The first ten calls let descriptors that are opened once and kept appear before the baseline
    // is taken.
    run_calls(10);
    const int fds = count_fds(s.pid);
    run_calls(990);
    EXPECT_EQ(count_fds(s.pid), fds);
    // Checked before finish, while the server still runs: after its exit, its children would pass
    // to another parent and no longer be counted.
    EXPECT_EQ(count_zombies(s.pid), 0);
    EXPECT_EQ(s.finish().status, 0);
}

}  // namespace
