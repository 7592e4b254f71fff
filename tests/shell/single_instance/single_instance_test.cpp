/*
 * Tests the hand-over between program starts: the first to take the lock in a folder becomes the
 * primary, and later ones send it their working directory and arguments over a socket and end.
 * Messages are checked first as bytes, then between real processes, where the probe's exit status
 * tells whether its message was taken (0) or it became the primary (3). Receivers may run on
 * another thread, hence the locks and waits. The closing tests cover a held lock and socket
 * written as text and adopted from descriptors.
 */
#include "src/shell/single_instance/single_instance.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace vistelo::shell::single_instance {
namespace {

TEST(LaunchFrames, RoundTripKeepsEveryByte) {
    // The second row holds a separator, a newline, an empty argument and a NUL byte, which a
    // format that splits on such bytes would lose. The length 6 is given because a string built
    // from the bare literal would stop at the NUL.
    const std::vector<LaunchMessage> cases = {
        {"/home/u", {"vistelo"}},
        {"/a|b", {"vistelo", "x|y.png", "line\nbreak.jpg", "", std::string("nul\0in", 6)}},
        {"", {}},
    };
    for (const auto& m : cases) EXPECT_EQ(decode_message(encode_message(m)), m);
}

TEST(LaunchFrames, MalformedBuffersAreRefused) {
    const std::string good = encode_message({"/w", {"vistelo", "a.png"}});
    // The count and the lengths are four bytes, high byte first: "length beyond end" announces one
    // frame of nine bytes, but only the three of abc follow. A count of zero is refused although
    // an empty message round-trips above, so even that one is sent with at least one frame.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"short count", good.substr(0, 3)},
        {"truncated frame", good.substr(0, good.size() - 1)},
        {"trailing garbage", good + "x"},
        {"zero frames", std::string("\0\0\0\0", 4)},
        {"length beyond end", std::string("\0\0\0\1\0\0\0\x09", 8) + "abc"},
        {"too many frames", std::string("\xff\xff\xff\xff", 4)},
    };
    for (const auto& [name, bytes] : cases) EXPECT_EQ(decode_message(bytes), std::nullopt) << name;
}

// Collects messages for a test, with mu guarding got. The receiver keeps a pointer to this object,
// so the Inbox has to outlive the primary it is given to. The tests declare it before the result
// of acquire, and locals are destroyed in reverse order.
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<LaunchMessage> got;
    Receiver receiver() {
        return [this](LaunchMessage m) {
            std::lock_guard lock(mu);
            got.push_back(std::move(m));
            cv.notify_all();
        };
    }
    // Waits for at least n messages and returns false after ten seconds, so a lost message fails
    // the test instead of hanging it. The condition is tested before the first wait, so messages
    // that came earlier count.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
};

// Starts the probe in cwd, blocks until it ends and returns its exit status, or -1 when it could
// not be started or was ended by a signal.
int run_probe(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {PROBE_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_s is complete, because a growing vector moves its strings
    // and could leave them dangling. The list must end with a null pointer.
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child alone; the working directory of this process is shared by
    // all its threads.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int err = posix_spawn(&pid, PROBE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondProcessHandsOverItsArgumentsIntactAndExitsZero) {
    vistelo::testing::TempDir dir;
    const auto work = dir / "work |dir";
    std::filesystem::create_directories(work);
    Inbox inbox;
    auto first = acquire(dir.path(), "probe", {"/", {"vistelo"}}, inbox.receiver());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Primary>>(*first));

    // The file is never created, since only the text of the argument matters.
    const std::string odd = (dir / "a|b\nc.png").string();
    ASSERT_EQ(run_probe(work, {dir.path().string(), odd, "--flag", "plain.jpg"}), 0);
    ASSERT_TRUE(inbox.wait_for(1));
    // The probe reports the folder as the system resolves it, so links in the temp path have to be
    // resolved on this side too.
    EXPECT_EQ(inbox.got[0].cwd, std::filesystem::canonical(work).string());
    EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{odd, "--flag", "plain.jpg"}));

    // A second hand-over on the same socket works too.
    ASSERT_EQ(run_probe(work, {dir.path().string()}), 0);
    ASSERT_TRUE(inbox.wait_for(2));
    // The probe uses up the folder argument itself, so nothing is left to pass on.
    EXPECT_TRUE(inbox.got[1].args.empty());
}

// A later launch is answered only once the message has been handled elsewhere (the main
// thread), however long that takes; a message dropped unanswered ends it too, and in neither
// case does it become a second program.
TEST(SingleInstance, DeferredAnswerIsWhatEndsTheLaterLaunch) {
    vistelo::testing::TempDir dir;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<LaunchMessage, Acknowledge>> waiting;
    // The receiver only stores the message with its acknowledgement and returns, which leaves the
    // moment of the answer to the test body.
    auto first = acquire(dir.path(), "probe", {"/", {}}, DeferredReceiver([&](LaunchMessage m, Acknowledge ack) {
        std::lock_guard lock(mu);
        waiting.emplace_back(std::move(m), std::move(ack));
        cv.notify_all();
    }));
    ASSERT_TRUE(first) << first.error();
    // Moves the waiting pair out under the lock, so the caller alone decides whether the
    // acknowledgement is called or dropped.
    auto take = [&] {
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !waiting.empty(); }));
        auto item = std::move(waiting.front());
        waiting.clear();
        return item;
    };
    for (bool answer : {true, false}) {
        std::promise<int> status;
        auto ended = status.get_future();
        // run_probe blocks until the probe ends, so it gets its own thread; the future lets the
        // test see that the probe is still waiting.
        std::thread later([&] { status.set_value(run_probe(dir.path(), {dir.path().string(), "x.png"})); });
        {
            // The enclosing braces limit the life of ack. In the false pass it is destroyed
            // unanswered at their end, before the join, which would otherwise wait for a probe
            // that is still waiting itself.
            auto [message, ack] = take();
            EXPECT_EQ(message.args, std::vector<std::string>{"x.png"});
            if (answer) {
                // A main thread busy for longer than any send or connect limit: still waited for.
                EXPECT_EQ(ended.wait_for(std::chrono::seconds(6)), std::future_status::timeout);
                ack();
                ack();  // a second answer sends nothing more
            }
        }
        later.join();
        EXPECT_EQ(ended.get(), 0);
    }
}

// Opens a bare connection and sends nothing, so a test can play a stalled sender. The caller owns
// the descriptor and closes it. The path and its final zero must fit into sun_path, 108 bytes on
// Linux.
int raw_connect(const std::filesystem::path& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
}

// Senders that stall, silent or halfway through their message, hold up no later launch, and
// each is cut off unanswered once its time is up.
TEST(SingleInstance, StalledSendersHoldUpNoLaterLaunch) {
    vistelo::testing::TempDir dir;
    Inbox inbox;
    auto first = acquire(dir.path(), "probe", {"/", {}}, inbox.receiver());
    ASSERT_TRUE(first) << first.error();
    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(raw_connect(dir / "probe.sock"));
    const std::string half = encode_message({"/", {"half.png"}});
    stalled.push_back(raw_connect(dir / "probe.sock"));
    // MSG_NOSIGNAL makes a closed peer an error result instead of a SIGPIPE that would end the
    // test program.
    ASSERT_EQ(send(stalled.back(), half.data(), half.size() / 2, MSG_NOSIGNAL), static_cast<ssize_t>(half.size() / 2));

    // All five stalled connections are still open here, so a primary that served one sender at a
    // time would keep this probe waiting.
    EXPECT_EQ(run_probe(dir.path(), {dir.path().string(), "x.png"}), 0);
    ASSERT_TRUE(inbox.wait_for(1));
    for (int fd : stalled) {
        timeval limit{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char c = 0;
        // recv gives 0 only when the other side has closed; an answer would give 1, and the
        // 30-second limit -1.
        EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "closed unanswered";
        close(fd);
    }
    std::lock_guard lock(inbox.mu);
    // The half-sent half.png must not turn up as a message.
    ASSERT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(inbox.got[0].args, std::vector<std::string>{"x.png"});
}

TEST(SingleInstance, LockIsFreedWhenThePrimaryEnds) {
    vistelo::testing::TempDir dir;
    {
        auto first = acquire(dir.path(), "probe", {"/", {}}, [](LaunchMessage) {});
        ASSERT_TRUE(first) << first.error();
    }
    // A socket file left behind by the old primary does not stop the next one.
    EXPECT_EQ(run_probe(dir.path(), {dir.path().string()}), 3);
    // The previous probe was a primary itself and has ended, so its lock must be free again as
    // well.
    EXPECT_EQ(run_probe(dir.path(), {dir.path().string()}), 3);
}

// A driven program takes a free lock like any other, but one held elsewhere is left alone: it
// sends nothing there and the holder goes on serving later launches.
TEST(SingleInstance, AcquireIfFreeTakesOnlyAFreeLock) {
    vistelo::testing::TempDir dir;
    Inbox inbox;
    // Stores the message before acknowledging it, so it is already in the inbox when the probe
    // gets its answer.
    auto answering = [&inbox] {
        return DeferredReceiver([receive = inbox.receiver()](LaunchMessage m, Acknowledge ack) {
            receive(std::move(m));
            ack();
        });
    };
    auto first = acquire_if_free(dir.path(), "probe", answering());
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(*first, nullptr);
    ASSERT_EQ(run_probe(dir.path(), {dir.path().string(), "a.png"}), 0);

    auto second = acquire_if_free(dir.path(), "probe", answering());
    ASSERT_TRUE(second) << second.error();
    // A null pointer without an error means the lock is held elsewhere. Both attempts come from
    // this one process, so the lock has to conflict between two openings of the file, as flock
    // does.
    EXPECT_EQ(*second, nullptr);
    ASSERT_EQ(run_probe(dir.path(), {dir.path().string(), "b.png"}), 0);
    ASSERT_TRUE(inbox.wait_for(2));
    {
        std::lock_guard lock(inbox.mu);
        ASSERT_EQ(inbox.got.size(), 2u);
        EXPECT_EQ(inbox.got[1].args, std::vector<std::string>{"b.png"});
    }

    first->reset();
    auto third = acquire_if_free(dir.path(), "probe", answering());
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(*third, nullptr);
    // Unlike a held lock, a missing folder is an error and not a null pointer.
    EXPECT_FALSE(acquire_if_free(dir / "missing", "probe", answering()));
}

TEST(SingleInstance, UnusableFolderIsAnError) {
    vistelo::testing::TempDir dir;
    auto r = acquire(dir / "missing", "probe", {"/", {}}, [](LaunchMessage) {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("cannot open"), std::string::npos) << r.error();
}

TEST(SingleInstance, AnotherUsersPeerIsRefusedBothWays) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    constexpr uid_t kNobody = 65534;
    // The test's own temp folder is private to root; the other user needs a reachable one.
    char tmpl[] = "/tmp/vistelo-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path root = tmpl;
    struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() { std::filesystem::remove_all(p); }
    } cleanup{root};
    // mkdtemp makes the folder accessible to its owner alone.
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    struct {
        std::filesystem::path p;
        std::filesystem::path operator/(const char* n) const { return p / n; }
        const std::filesystem::path& path() const { return p; }
    } dir{root};

    // Server side: a client of another user is ignored and never delivered.
    {
        Inbox inbox;
        auto first = acquire(dir.path(), "probe", {"/", {}}, inbox.receiver());
        ASSERT_TRUE(first) << first.error();
        // Opened up so that file permissions do not stop the other user; connect would otherwise
        // fail, and the check on the peer would never be reached.
        ASSERT_EQ(chmod((dir / "probe.sock").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir / "probe.lock").c_str(), 0666), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it neither runs destructors copied by fork, such as
        // the one that removes the folder, nor goes on with the other tests. Each step has its own
        // status, and 1 is the expected refusal.
        if (pid == 0) {
            // The group goes first, because after setuid the process has lost the right to change
            // it.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(9);
            // A raw client, so only the server's own check can stop the message.
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string sp = (dir / "probe.sock").string();
            std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(7);
            std::string msg = encode_message({"/", {"evil"}});
            // The server may close on us before the frame is out: that is a refusal too.
            const ssize_t sent = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
            if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) _exit(1);
            if (sent != static_cast<ssize_t>(msg.size())) _exit(6);
            // Marks the end of the message while the reading side stays open for an answer.
            shutdown(fd, SHUT_WR);
            char ack = 0;
            _exit(read(fd, &ack, 1) <= 0 ? 1 : 5);  // closed (or reset) without an answer
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::lock_guard lock(inbox.mu);
        EXPECT_TRUE(inbox.got.empty());
    }

    // Client side: a lock and socket held by another user are not talked to.
    std::filesystem::remove(dir / "probe.lock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(9);
        auto r = acquire(dir.path(), "probe", {"/", {}}, [](LaunchMessage) {});
        if (!r) _exit(8);
        chmod((dir / "probe.sock").c_str(), 0777);
        chmod((dir / "probe.lock").c_str(), 0666);
        // Reports that the lock is held; without this signal the parent could take it first and
        // become the primary.
        [[maybe_unused]] auto n = write(ready[1], "r", 1);
        char c;
        [[maybe_unused]] auto m = read(ready[1], &c, 1);  // blocks until the parent closes
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below returns 0 if the child ends
    // early, instead of waiting forever.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    auto r = acquire(dir.path(), "probe", {"/", {"x"}}, [](LaunchMessage) {});
    // The child is ended and reaped before the ASSERT below, which may return at once.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("another user"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vistelo::shell::single_instance

namespace vistelo::shell::single_instance {
namespace {

TEST(HeldInstance, EnvironmentTextRoundTripsAndRefusesJunk) {
    HeldInstance held{3, 4, "/run/user/0/vistelo.sock"};
    auto back = decode_held(encode_held(held));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lock_fd, 3);
    EXPECT_EQ(back->listen_fd, 4);
    EXPECT_EQ(back->socket_path, held.socket_path);
    // The last entry would fit into a 32-bit int, so decode_held sets a tighter limit on
    // descriptors than the type does.
    for (std::string_view bad : {"", "3:4", "3:4:relative.sock", "x:4:/s", "3::/s", "-1:4:/s",
                                 "1234567890:4:/s"}) {
        EXPECT_FALSE(decode_held(bad)) << bad;
    }
}

TEST(HeldInstance, AdoptRefusesDescriptorsThatAreNotALockAndASocket) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Both ends of the pipe are open descriptors, so the refusal has to come from what they are
    // and not from their being closed.
    auto r = adopt({pipe_fds[0], pipe_fds[1], "/tmp/none.sock"}, [](LaunchMessage) {});
    EXPECT_FALSE(r);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
}  // namespace vistelo::shell::single_instance
