// The console program as scripts run it: exit statuses, printed text, waiting and not waiting,
// parallel runs, a closed stdout, and finding the desktop program beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "cli/src/automation/run.hpp"
#include "common/json/json.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace vistelo::cli {
namespace {

namespace fs = std::filesystem;

// Stands for a running child and the read end of its stdout. It has no destructor, so pass it to
// finish() once, which closes the pipe and reaps the process. An `out` of -1 means there is
// nothing to read.
struct Proc {
    pid_t pid = -1;
    int out = -1;
};

struct Outcome {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
};

// Starts the program with `env` changes (an empty optional unsets); stdout is captured unless
// `closed_stdout`, which hands it a pipe whose read end is already closed.
Proc start(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env, bool closed_stdout = false) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // Names listed in `env` are dropped from the inherited set first. Without that, a changed
        // variable would appear twice and the child might see the old value.
        if (!env.contains(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (const auto& [k, v] : env)
        if (v) envs.push_back(k + "=" + *v);
    // These arrays point into the strings of `envs` and `all`, so both vectors must be complete
    // before a pointer is taken: a later push_back could move the strings. The closing null
    // pointers mark the end for posix_spawn.
    std::vector<char*> envp, argv;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copy that dup2 puts on
    // descriptor 1 does not carry the flag and survives the exec.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The read end goes before the child exists: closed after the spawn, a fast child could
    // fill the pipe first and exit 0.
    if (closed_stdout) {
        ::close(fds[0]);
        fds[0] = -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // Stderr is discarded, so the tests compare stdout alone.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Proc p;
    // posix_spawn returns the error number itself, so 0 is success and errno is not consulted.
    EXPECT_EQ(::posix_spawn(&p.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    // The write end is closed next, because the reader in finish() sees end of file only when no
    // process holds one any more.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    p.out = fds[0];
    return p;
}

// Reads to the end before waiting. The other way round, a child with more output than the pipe can
// hold would block on writing while this side blocks in waitpid.
Outcome finish(Proc p) {
    Outcome o;
    if (p.out >= 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(p.out, buf, sizeof buf)) > 0;) o.out.append(buf, static_cast<std::size_t>(n));
        ::close(p.out);
    }
    int st = 0;
    ::waitpid(p.pid, &st, 0);
    // A child killed by SIGPIPE, signal 13, is reported as 128 + 13 = 141.
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return o;
}

class CliProcess : public ::testing::Test {
protected:
    // The file holds a single letter, not image data; these tests only need the path to exist.
    void SetUp() override { testing::write_file(dir / "a.png", "a"); }
    // `app` has three states: a path, an empty string that still sets VISTELO_APP_BIN, and
    // nullopt, which removes it from the child's environment.
    Outcome run(std::vector<std::string> args, std::string mode = "ack", const std::string& program = VISTELO_CLI_BIN,
                std::optional<std::string> app = std::string(FAKE_DESKTOP_BIN)) {
        // DISPLAY: the fake stands for a program on a display.
        return finish(start(program, args, {{"VISTELO_APP_BIN", app}, {"FAKE_DESKTOP_MODE", mode}, {"DISPLAY", ":fake"}}));
    }
    std::string image() const { return (dir / "a.png").native(); }
    testing::TempDir dir;
};

TEST_F(CliProcess, EntryAnswersHelpAndVersionItself) {
    const std::string help = std::string(kHelpText) + "\n";
    // The length is pinned on its own, so an edit that changes the size of the help text needs
    // this number updated as well.
    EXPECT_EQ(kHelpText.size(), 953u);
    const std::string version_json = R"({"name":"Vistelo","ok":true,"version":"1.3.5"})" "\n";
    const std::string missing = R"({
  "ok": false,
  "command": "unknown",
  "workspace": null,
  "message": "Expected one of: show, compare, pin, board, dir-compare, snapshot, clipboard-watch.",
  "artifacts": [],
  "metrics": {},
  "warnings": [],
  "error_code": "missing_command",
  "path": null
}
)";
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        {{"--help"}, 0, help},
        {{"-h"}, 0, help},
        {{"help"}, 0, help},
        {{"-V"}, 0, "Vistelo 1.3.5\n"},
        {{"version"}, 0, "Vistelo 1.3.5\n"},
        {{"--json", "--version"}, 0, version_json},
        {{"--version", "--json"}, 0, version_json},
        {{"--json", "version"}, 0, version_json},
        {{}, 2, missing},
    };
    for (const auto& [args, status, text] : cases) {
        // The row without arguments has no args[0] to read.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        const Outcome o = run(args);
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(o.out, text);
    }
    // Lines the entry does not answer are parsed, and parse failures are JSON with status 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"HELP"}, {"help", "--json"}, {"--json", "--version", "--no-wait"}, {"mcp", "--stdio", "--json"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_TRUE(json::parse(o.out).has_value()) << o.out;
    }
}

TEST_F(CliProcess, ExitStatusAndTextFollowTheOutcome) {
    struct Case {
        std::vector<std::string> args;
        std::string mode;
        std::optional<std::string> app;
        int status;
        std::string text_start;
    };
    const std::string img = image();
    // Status 1 is a run that failed, status 2 a command line that was refused. The "--no-wait" row
    // succeeds in mode "none" because no reply is awaited, and the missing image is reported as
    // JSON although "--json" was not given.
    const std::vector<Case> cases = {
        {{"show", "--image", img}, "ack", FAKE_DESKTOP_BIN, 0, "Handled show.\n"},
        {{"pin", "--clipboard"}, "array", FAKE_DESKTOP_BIN, 0, "Handled pin.\n"},
        {{"pin", "--clipboard"}, "fail", FAKE_DESKTOP_BIN, 1, "Vistelo pin_failed failed: Pin window failed.\n"},
        {{"show", "--image", img}, "broken", FAKE_DESKTOP_BIN, 1,
         "Vistelo ack_decode_failed failed: Unable to decode automation ACK: key must be a string at line 1 column 2\n"},
        {{"show", "--image", img}, "ack", "/nonexistent/vistelo", 1,
         "Vistelo app_launch_failed failed: No such file or directory (os error 2)\n"},
        {{"--no-wait", "show", "--image", img}, "none", FAKE_DESKTOP_BIN, 0, "Opened Vistelo Free Compare for a.png.\n"},
        {{"show", "--image", img, "--json"}, "ack", FAKE_DESKTOP_BIN, 0, "{\n  \"ok\": true,\n  \"command\": \"show\","},
        {{"show", "--image", img + ".missing"}, "ack", FAKE_DESKTOP_BIN, 2, "{\n  \"ok\": false,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.args[0]);
        const Outcome o = run(c.args, c.mode, VISTELO_CLI_BIN, c.app);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(o.out.starts_with(c.text_start)) << o.out;
        // Exactly one newline at the end, whichever form the output takes.
        EXPECT_TRUE(o.out.ends_with("\n") && !o.out.ends_with("\n\n"));
    }
}

TEST_F(CliProcess, ParallelRunsWithoutLabelsEachGetTheirOwnResult) {
    // The eight clients are started before the first one is waited for, so they can overlap. They
    // share one output folder and pass no label.
    std::vector<Proc> procs;
    for (int i = 0; i < 8; ++i)
        procs.push_back(start(VISTELO_CLI_BIN, {"--json", "--output-dir", dir.path().native(), "show", "--image", image()},
                              {{"VISTELO_APP_BIN", FAKE_DESKTOP_BIN}, {"FAKE_DESKTOP_MODE", "ack"}, {"DISPLAY", ":fake"}}));
    std::set<std::string> requests;
    for (auto& p : procs) {
        const Outcome o = finish(p);
        ASSERT_EQ(o.status, 0) << o.out;
        auto v = json::parse(o.out);
        ASSERT_TRUE(v.has_value());
        // Collects the first artifact path of each run. Two runs that picked the same name would
        // leave fewer than 8 entries in the set.
        requests.insert(v->find("artifacts")->as_array().at(0).as_string());
    }
    EXPECT_EQ(requests.size(), 8u);
}

TEST_F(CliProcess, ClosedStdoutIsAFailedRunNotASignal) {
    // Writing to a pipe without a reader raises SIGPIPE, whose default action would kill the
    // client and show as 141. A status of 1 means it noticed the failed write and exited by
    // itself.
    const Outcome o = finish(start(VISTELO_CLI_BIN, {"--help"}, {}, true));
    EXPECT_EQ(o.status, 1);
}

TEST_F(CliProcess, DesktopProgramIsFoundBesideTheClient) {
    // copy_file throws when the target already exists, so a name has to be free before something
    // is copied onto it.
    const auto copy = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
        fs::permissions(to, fs::perms::owner_all);
    };
    const std::string unset_bin = "Vistelo app_launch_failed failed: Set VISTELO_APP_BIN to the Vistelo desktop binary path.\n";
    const fs::path bin = dir / "bin";
    copy(VISTELO_CLI_BIN, bin / "vistelo-cli");
    const std::vector<std::string> args{"show", "--image", image()};
    // Neither the variable nor a sibling is there yet, so the client can only ask for the
    // variable.
    EXPECT_EQ(run(args, "ack", (bin / "vistelo-cli").native(), std::nullopt).out, unset_bin);

    fs::create_directory(bin / "vistelo");  // a folder of that name is chosen, and fails to start
    Outcome o = run(args, "ack", (bin / "vistelo-cli").native(), std::nullopt);
    EXPECT_EQ(o.out, "Vistelo app_launch_failed failed: Permission denied (os error 13)\n");
    // The folder has to go first, since the fake desktop is copied to the same name.
    fs::remove(bin / "vistelo");
    copy(FAKE_DESKTOP_BIN, bin / "vistelo");
    o = run(args, "ack", (bin / "vistelo-cli").native(), std::nullopt);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Handled show.\n");
    // An empty VISTELO_APP_BIN still counts as set: the sibling is not tried.
    EXPECT_EQ(run(args, "ack", (bin / "vistelo-cli").native(), "").status, 1);

    // A client that is itself named like the desktop, or whose sibling links back to it, never starts itself.
    copy(VISTELO_CLI_BIN, dir / "self" / "vistelo");
    // Looking for "vistelo" beside itself, the client finds its own file and reports the same text
    // as when nothing is there.
    EXPECT_EQ(run(args, "ack", (dir / "self" / "vistelo").native(), std::nullopt).out, unset_bin);
    copy(VISTELO_CLI_BIN, dir / "link" / "vistelo-cli");
    // The link has a different name from the client, so comparing names would not reveal it; the
    // link has to be followed to see that both are one file.
    fs::create_symlink(dir / "link" / "vistelo-cli", dir / "link" / "vistelo");
    EXPECT_EQ(run(args, "ack", (dir / "link" / "vistelo-cli").native(), std::nullopt).out, unset_bin);
}

}  // namespace
}  // namespace vistelo::cli
