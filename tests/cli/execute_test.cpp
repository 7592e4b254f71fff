// Writing requests and markers, launching the desktop program and waiting for its
// acknowledgement, in process, with the fake desktop and an injected monotonic clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "cli/src/automation/execute.hpp"
#include "cli/src/automation/launch.hpp"
#include "cli/src/automation/request_writer.hpp"
#include "cli/src/automation/session.hpp"
#include "common/automation/request_reader.hpp"
#include "common/json/json.hpp"
#include "common/paths/paths.hpp"
#include "common/paths/runtime_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::cli {
namespace {

namespace fs = std::filesystem;
using namespace automation;
using R = AutomationRequest;
using namespace std::chrono_literals;

// Takes the client's requests through their whole life: a request value is written to a folder, a
// hand-off marker naming it goes into the cache, the fake desktop is started, and the
// acknowledgement beside the request is read back as a result. The fixture points the client at
// the fake through environment variables. A Platform with injected clocks lets a wait of many
// seconds pass at once, and the sleep hook can play the desktop at a chosen pause. Environment
// variables belong to the whole process, so a changed one stays in force until it is put back.
// Further tests check the text, path and launch helpers alone.
std::vector<fs::path> files_in(const fs::path& dir, std::string_view suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code given, a folder that does not exist yields an empty list instead of an
    // exception, so markers can be counted before anything has made their folder.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().native().ends_with(suffix)) out.push_back(e.path());
    // Directory order is unspecified; sorting gives the indexes used by the tests a fixed meaning.
    std::sort(out.begin(), out.end());
    return out;
}

// Worked out anew at each call, because some tests point VISTELO_CACHE_DIR elsewhere while they
// run.
fs::path handoff_dir() { return paths::resolve_cache_root() / "automation-requests" / "handoffs"; }

// A monotonic clock that moves only when the wait sleeps.
struct FakeTime {
    // Starts at the clock's zero point. That value has no meaning of its own, as a wait looks at
    // differences only.
    std::chrono::steady_clock::time_point now{};
    // Counts pauses, not time: 300 pauses of 50 ms are 15 s.
    int sleeps = 0;
    // Receives the number of the pause, counted from 1. Left empty, the pause only moves the
    // clock.
    std::function<void(int)> on_sleep;
};

// Each test gets its own input folder and its own request folder, so names and file counts in them
// start from nothing. The marker folder lies in the cache and is not renewed here.
class ExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VISTELO_APP_BIN", FAKE_DESKTOP_BIN, 1);
        ::setenv("FAKE_DESKTOP_MODE", "ack", 1);
        // The fake stands for a program on a display.
        ::setenv("DISPLAY", ":fake", 1);
        testing::write_file(dir / "a.png", "a");
    }
    // The variables are removed whatever a test made of them, so a test may change the program or
    // the fake's mode without cleaning up itself.
    void TearDown() override {
        ::unsetenv("VISTELO_APP_BIN");
        ::unsetenv("FAKE_DESKTOP_MODE");
        ::unsetenv("DISPLAY");
    }
    // Builds a fresh value on every call, so a test can alter its copy without touching later
    // requests. The explicit output folder keeps request files out of the cache.
    R show(bool wait = true, bool focus = true) const {
        R::Show s;
        s.global.wait = wait;
        s.global.focus = focus;
        s.global.output_dir = out.path().native();
        s.image = (dir / "a.png").native();
        return R{s};
    }
    // The returned functions hold a reference to the FakeTime, which must therefore outlive the
    // Platform and any wait that uses it.
    Platform fake(FakeTime& t, std::chrono::milliseconds wall = 1234ms) const {
        Platform p;
        // The wall clock stands still, so requests made with it share one time stamp, which is
        // what makes names clash on purpose.
        p.wall_now = [wall] { return std::chrono::system_clock::time_point(wall); };
        p.steady_now = [&t] { return t.now; };
        // The count and the clock move before the hook runs. A file the hook writes at pause 300
        // thus appears when the full 15 s have already passed.
        p.sleep = [&t](std::chrono::milliseconds d) {
            ++t.sleeps;
            t.now += d;
            if (t.on_sleep) t.on_sleep(t.sleeps);
        };
        return p;
    }
    // The fake notes how it was started in a file beside the request. Its name ends in .json.seen,
    // so a search for .json does not count it. Call this only once the fake has run; without valid
    // JSON there, value() throws and the test fails.
    static json::Value seen(const fs::path& request) {
        return json::parse(testing::read_file(request.native() + ".seen")).value();
    }
    testing::TempDir dir, out;
};

TEST(SanitizeLabel, KeepsAsciiWordCharactersUpToForty) {
    // Each accented letter is two bytes, neither of them ASCII, so both go, along with the spaces,
    // the colon and the exclamation mark. What stays is My, label, t and 2.
    EXPECT_EQ(sanitize_label("My label: \xC3\xA9t\xC3\xA9 2!"), "Mylabelt2");
    // Nothing usable is left here, and the answer is an empty text rather than a substitute.
    EXPECT_EQ(sanitize_label("\xC3\xA9\xC3\xA9 . !"), "");
    EXPECT_EQ(sanitize_label("a_b-c.d"), "a_b-cd");
    // The limit counts the characters kept, not those read: the space, dot and space in the middle
    // cost nothing, so 30 x leave room for 10 y.
    EXPECT_EQ(sanitize_label(std::string(30, 'x') + " . " + std::string(30, 'y')), std::string(30, 'x') + std::string(10, 'y'));
}

TEST_F(ExecuteTest, NamesFollowTimeStampAndStemAndNeverClash) {
    FakeTime t;
    const Platform p = fake(t);
    auto first = write_request(show(), p);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // 1234 is the fixed wall clock in milliseconds, and the command word serves as the stem
    // because the request has no label.
    EXPECT_EQ(first->request_path, out.path() / "1234-show.json");
    EXPECT_EQ(first->ack_path, out.path() / "1234-show.ack.json");
    // The desktop answers the first request; a second request of the same millisecond and stem
    // gets its own name and leaves that fresh acknowledgement alone.
    testing::write_file(*first->ack_path, "fresh");
    // The clock has not moved, so 1234-show.json is already taken. The -2 goes into the stem and
    // so reaches the acknowledgement name too, which keeps each pair together.
    auto second = write_request(show(), p);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->request_path, out.path() / "1234-show-2.json");
    EXPECT_EQ(second->ack_path, out.path() / "1234-show-2.ack.json");
    EXPECT_EQ(testing::read_file(*first->ack_path), "fresh");
    // Each request has its own marker, naming it exactly, and no temp marker is left.
    const auto markers = files_in(handoff_dir(), ".handoff");
    // An exact count, so the marker folder must hold no markers when this test begins.
    ASSERT_EQ(markers.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    // The later request sorts first: after the common part its name goes on with a hyphen, which
    // comes before a dot in ASCII.
    EXPECT_EQ(markers[0].filename(), "1234-" + pid + "-show-2.handoff");
    EXPECT_EQ(markers[1].filename(), "1234-" + pid + "-show.handoff");
    // Comparing whole contents also shows that a marker holds the path alone, without a line end.
    std::set<std::string> named{testing::read_file(markers[0]), testing::read_file(markers[1])};
    EXPECT_EQ(named, (std::set<std::string>{first->request_path.native(), second->request_path.native()}));
    EXPECT_TRUE(files_in(handoff_dir(), ".tmp").empty());
    // The stored request carries its own ACK path.
    auto back = read_automation_request(second->request_path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->global().ack_path, second->ack_path->native());
}

TEST_F(ExecuteTest, LabelsClocksAndWaitingShapeTheFiles) {
    FakeTime t;
    R dir_compare{R::DirCompare{}};
    dir_compare.global().output_dir = out.path().native();
    dir_compare.global().wait = false;
    // Nothing at the ACK path is touched without waiting, and no ACK path is recorded.
    testing::write_file(out / "1234-dir-compare.ack.json", "keep");
    auto w = write_request(dir_compare, fake(t));
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->request_path.filename(), "1234-dir-compare.json");
    EXPECT_EQ(w->ack_path, std::nullopt);
    EXPECT_EQ(testing::read_file(out / "1234-dir-compare.ack.json"), "keep");
    // Searching the raw text shows that the field is left out altogether, which a parsed request
    // could not tell from a null.
    EXPECT_EQ(testing::read_file(w->request_path).find("ack_path"), std::string::npos);

    R labelled = show();
    labelled.global().label = "Run #7 \xC3\xA9";
    auto l = write_request(labelled, fake(t, -5ms));  // a clock before 1970 stamps 0
    ASSERT_TRUE(l.has_value());
    // The space, the hash sign and the accented letter are dropped for the file name only; the
    // stored request keeps the label as it was given.
    EXPECT_EQ(l->request_path.filename(), "0-Run7.json");
    EXPECT_EQ(read_automation_request(l->request_path)->global().label, "Run #7 \xC3\xA9");

    // A stale, read-only acknowledgement at the new ACK path is removed before the request is written.
    testing::write_file(out / "1234-show.ack.json", "stale");
    ::chmod((out / "1234-show.ack.json").c_str(), 0400);
    // The earlier requests used other stems, so 1234-show.json is still free and the stale file
    // lies exactly at the new acknowledgement path. Its read-only mode is no obstacle, since
    // removing a file needs write permission on the folder, not on the file.
    auto s = write_request(show(), fake(t));
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(fs::exists(*s->ack_path));
}

TEST_F(ExecuteTest, DefaultFoldersArePrivateAndPathsAbsolute) {
    FakeTime t;
    R req = show();
    // Without an output folder the request goes to the cache's own folder.
    req.global().output_dir.reset();
    auto w = write_request(req, fake(t));
    ASSERT_TRUE(w.has_value());
    const fs::path requests = paths::resolve_cache_root() / "automation-requests";
    EXPECT_EQ(w->request_path.parent_path(), requests);
    struct stat st{};
    ASSERT_EQ(::stat(requests.c_str(), &st), 0);
    // Compared for equality, so any permission for group or others fails the test. The mask takes
    // away the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(handoff_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A relative request folder is made absolute before any path is composed.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    req.global().output_dir = "rel";
    auto r = write_request(req, fake(t));
    // The current folder belongs to the whole process. It is put back before the checks, because a
    // failing ASSERT returns at once and would leave later tests in a temporary folder.
    fs::current_path(before);
    ASSERT_TRUE(r.has_value());
    // The folder rel did not exist before; writing the request creates it.
    EXPECT_EQ(r->request_path, dir.path() / "rel" / "1234-show.json");
    EXPECT_EQ(r->ack_path, dir.path() / "rel" / "1234-show.ack.json");
    EXPECT_EQ(read_automation_request(r->request_path)->global().ack_path, (dir.path() / "rel" / "1234-show.ack.json").native());
}

TEST_F(ExecuteTest, WriteFailuresLeaveNothingHalfWritten) {
    FakeTime t;
    // A regular file where a folder is needed makes creation fail for every user. Permission bits
    // would not do, as root passes over them.
    testing::write_file(dir / "blocker", "x");
    R req = show();
    req.global().output_dir = (dir / "blocker" / "sub").native();
    auto e = write_request(req, fake(t));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().error_code, "output_dir_unavailable");
    EXPECT_TRUE(e.error().message.starts_with("Unable to create automation request directory: "));
    EXPECT_EQ(e.error().command, "show");

    // A text that is not UTF-8 cannot be encoded: the claimed request file is removed again.
    req = show();
    // The byte 0xff occurs nowhere in UTF-8. The file name is no trouble, since the label is
    // reduced to bad for it, so the failure comes only when the request is encoded.
    req.global().label = "bad\xff";
    e = write_request(req, fake(t));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().error_code, "request_encode_failed");
    // The folder is still empty at this point, because the failure before it concerned another
    // folder.
    EXPECT_TRUE(files_in(out.path(), ".json").empty());

    // The request is complete before the hand-off folder is needed; that failure keeps it.
    const std::string cache = std::getenv("VISTELO_CACHE_DIR");
    ::setenv("VISTELO_CACHE_DIR", (dir / "blocker").c_str(), 1);
    // The cache root now names a regular file, so no hand-off folder can be made below it, while
    // the request goes to its own folder as usual.
    e = write_request(show(), fake(t));
    ::setenv("VISTELO_CACHE_DIR", cache.c_str(), 1);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().error_code, "handoff_dir_unavailable");
    // One file is expected: the request just written, since the encoding failure left none behind.
    const auto left = files_in(out.path(), ".json");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(read_automation_request(left[0]).has_value());
}

// The cache's request and hand-off folders are used only when no other user can write them;
// the refusal says why in one line, and a request in the user's own folder still goes out.
TEST_F(ExecuteTest, CacheFoldersOthersMayWriteAreRefused) {
    FakeTime t;
    testing::TempDir cache;
    // A string cannot be made from a null pointer, so the variable must be set before the test
    // starts.
    const std::string saved = std::getenv("VISTELO_CACHE_DIR");
    ::setenv("VISTELO_CACHE_DIR", cache.path().c_str(), 1);
    ::chmod(cache.path().c_str(), 0777);
    R req = show();
    req.global().output_dir.reset();
    auto e = write_request(req, fake(t));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().error_code, "output_dir_unavailable");
    EXPECT_EQ(e.error().message,
              "Unable to create automation request directory: " + cache.path().string() + " can be written by other users");
    // The refusal comes before anything is created below the cache root.
    EXPECT_FALSE(fs::exists(cache / "automation-requests"));

    // With --output-dir the request is written, but the hand-off folder is still the cache's.
    e = write_request(show(), fake(t));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().error_code, "handoff_dir_unavailable");
    EXPECT_EQ(e.error().message, "Unable to create automation handoff directory: " + cache.path().string() +
                                     " can be written by other users");

    ::chmod(cache.path().c_str(), 0700);
    // The same folder is accepted once its mode is 0700, so the permissions are looked at afresh
    // for each request.
    EXPECT_TRUE(write_request(show(), fake(t)).has_value());
    ::setenv("VISTELO_CACHE_DIR", saved.c_str(), 1);
}

TEST_F(ExecuteTest, WaitReturnsTheDesktopsRecordAndStartsItAsAsked) {
    // Request paths with spaces arrive as one argument.
    testing::TempDir spaced;
    fs::create_directory(spaced / "with space");
    R req = show(true, false);
    req.global().output_dir = (spaced / "with space").native();
    // No Platform is passed, so the real clocks are used and the fake program really runs.
    auto r = execute_request(req);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->ok);
    // This text comes from the fake's acknowledgement. A result made up without waiting would
    // speak of opening Free Compare for a.png, so the match shows that the answer was read.
    EXPECT_EQ(r->message, "Handled show.");
    ASSERT_EQ(r->artifacts.size(), 1u);
    // The real clock chose the file name, so the test learns the path from the answer, in which
    // the fake lists the request as an artifact.
    const fs::path request = r->artifacts[0];
    EXPECT_EQ(request.parent_path(), spaced / "with space");
    const json::Value s = seen(request);
    // The recorded arguments leave out the program's own name. A path split at its space would
    // show up as additional elements.
    EXPECT_EQ(json::write_compact(*s.find("argv")),
              json::write_compact(json::Value(json::Array{"--vistelo-automation-request", request.native(), "--vistelo-no-focus"})));
    // A new session, stdio on /dev/null, nothing else inherited, default signal handling.
    EXPECT_TRUE(s.find("own_session")->as_bool());
    EXPECT_TRUE(s.find("stdio_null")->as_bool());
    // Only the three standard descriptors are open in the started program.
    EXPECT_EQ(json::write_compact(*s.find("fds")), "[0,1,2]");
    EXPECT_TRUE(s.find("signals_default")->as_bool());
    // The marker stays for the desktop to remove; the request file stays too.
    EXPECT_TRUE(fs::exists(request));
}

TEST_F(ExecuteTest, FocusArgumentFollowsTheRequestExceptForPinAndClipboardWatch) {
    struct Case {
        R request;
        bool no_focus;
    };
    R pin{R::Pin{}};
    pin.global().output_dir = out.path().native();
    std::get<R::Pin>(pin.command).clipboard = true;
    R watch{R::ClipboardWatch{}};
    watch.global().output_dir = out.path().native();
    // Nothing here turns focus off for pin and watch, yet both must start the desktop without it;
    // for show the request decides.
    const std::vector<Case> cases = {{show(true, true), false}, {show(true, false), true}, {pin, true}, {watch, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(command_word(c.request)) + (c.request.global().focus ? " focus" : " no-focus"));
        auto r = execute_request(c.request);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->metrics.find("no_focus")->as_bool(), c.no_focus);
        // Checks the fake's report against the raw arguments: the request flag and its path make
        // two, and the no-focus flag makes three.
        EXPECT_EQ(seen(r->artifacts[0]).find("argv")->as_array().size(), c.no_focus ? 3u : 2u);
    }
}

TEST_F(ExecuteTest, TimeoutRunsOnTheMonotonicClock) {
    ::setenv("FAKE_DESKTOP_MODE", "none", 1);
    FakeTime t;
    Platform p = fake(t);
    // Wall-clock steps during the wait change nothing.
    int wall_reads = 0;
    // The first reading is 1000 hours after 1970, the second 1000 hours before it, and so on in
    // turn. A deadline taken from this clock would pass at once or never.
    p.wall_now = [&wall_reads] {
        return std::chrono::system_clock::time_point((++wall_reads % 2 ? 1000h : -1000h));
    };
    auto r = execute_request(show(), p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error_code, "ack_timeout");
    const auto requests = files_in(out.path(), ".json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(r.error().message, "Timed out waiting for Vistelo to complete the request. Request: " + requests[0].native());
    // The standard call takes off .json and adds the missing dot itself, so 5-show.json becomes
    // 5-show.ack.json.
    fs::path ack = requests[0];
    ack.replace_extension("ack.json");
    EXPECT_EQ(r.error().path, ack.native());
    EXPECT_EQ(t.sleeps, 300);  // 15 s of 50 ms pauses, the first test made without a pause

    // A file that is there at the last presence test is still read.
    testing::TempDir folder;
    FakeTime last;
    // The file appears during the pause that uses up the time. The wait must therefore look for
    // the file once more before it gives up; testing the deadline first would lose this answer.
    last.on_sleep = [&](int n) {
        if (n != 300) return;
        fs::path ack = files_in(folder.path(), ".json").at(0);
        ack.replace_extension("ack.json");
        testing::write_file(ack, R"({"ok":true,"command":"show","message":"Just in time.","artifacts":[],"metrics":{},"warnings":[]})");
    };
    R req = show();
    req.global().output_dir = folder.path().native();
    auto late = execute_request(req, fake(last));
    ASSERT_TRUE(late.has_value()) << late.error().message;
    EXPECT_EQ(late->message, "Just in time.");
}

TEST_F(ExecuteTest, LateAndFaultyAcknowledgements) {
    ::setenv("FAKE_DESKTOP_MODE", "none", 1);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write_ack;  // run at the third pause
        std::string code;                                // empty: a record is returned
        std::string message_start;
    };
    // A record with ok set to false is still an answer, and its unknown field is ignored. A file
    // that is there but cannot be read as a record is an error at once, not a reason to wait for a
    // better one.
    const std::vector<Case> cases = {
        {"late record", [](const fs::path& a) { testing::write_file(a, R"({"ok":false,"command":"show","message":"Nope.","artifacts":[],"metrics":{},"warnings":[],"error_code":"show_failed","extra":1})"); }, "", ""},
        {"empty file", [](const fs::path& a) { testing::write_file(a, ""); }, "ack_decode_failed",
         "Unable to decode automation ACK: EOF while parsing a value at line 1 column 0"},
        {"no warnings", [](const fs::path& a) { testing::write_file(a, R"({"ok":true,"command":"show","message":"m","artifacts":[],"metrics":{}})"); },
         "ack_decode_failed", "Unable to decode automation ACK: missing field `warnings` at line 1 column "},
        {"a folder", [](const fs::path& a) { fs::create_directory(a); }, "ack_read_failed", "Unable to read automation ACK: "},
        // Nothing but the user's own regular file is an answer: a FIFO never blocks the wait.
        {"a FIFO", [](const fs::path& a) { ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0); }, "ack_read_failed",
         "Unable to read automation ACK: " + paths::os_error_text(EINVAL)},
        {"a link to a record", [](const fs::path& a) {
             // The link leads to a complete, valid record, so the refusal can only be due to the
             // link itself. ELOOP is what the system reports when an open that does not follow
             // links meets one.
             testing::write_file(a.string() + ".real", R"({"ok":true,"command":"show","message":"FAKE","artifacts":[],"metrics":{},"warnings":[]})");
             fs::create_symlink(a.string() + ".real", a);
         }, "ack_read_failed", "Unable to read automation ACK: " + paths::os_error_text(ELOOP)},
    };
    std::vector<Case> all = cases;
    // Giving a file to another user needs root, so this case joins the table only then. Root could
    // read the file regardless of its mode, so the expected EACCES has to come from a check of the
    // owner.
    if (::geteuid() == 0)
        all.push_back({"another user's record", [](const fs::path& a) {
                           testing::write_file(a, R"({"ok":true,"command":"show","message":"FAKE","artifacts":[],"metrics":{},"warnings":[]})");
                           ASSERT_EQ(::chown(a.c_str(), 54321, 54321), 0);
                       }, "ack_read_failed", "Unable to read automation ACK: " + paths::os_error_text(EACCES)});
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        // A folder for each case leaves the request as the only .json file when the hook looks for
        // it.
        testing::TempDir folder;
        FakeTime t;
        t.on_sleep = [&](int n) {
            if (n != 3) return;
            fs::path ack = files_in(folder.path(), ".json").at(0);
            ack.replace_extension("ack.json");
            c.write_ack(ack);
        };
        R req = show();
        req.global().output_dir = folder.path().native();
        auto r = execute_request(req, fake(t));
        // The file appears in pause 3. Had the wait gone on after a faulty file, the count would
        // be 300.
        EXPECT_EQ(t.sleeps, 3);  // read once as soon as it is there, never polled again
        if (c.code.empty()) {
            // An error from execute_request means that no usable answer came; a refusal by the
            // desktop arrives as a value with ok false.
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_FALSE(r->ok);
            EXPECT_EQ(r->error_code, "show_failed");
            EXPECT_EQ(r->workspace, std::nullopt);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().error_code, c.code);
            EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
            EXPECT_TRUE(r.error().path->ends_with(".ack.json"));
        }
    }
}

TEST_F(ExecuteTest, LaunchFailuresKeepRequestAndMarker) {
    // A missing file, an empty name and a folder: none of them can be executed. An empty value is
    // not treated as if the variable were unset.
    for (const char* bin : {"/nonexistent/vistelo", "", "/"}) {
        SCOPED_TRACE(bin);
        testing::TempDir folder;
        ::setenv("VISTELO_APP_BIN", bin, 1);
        R req = show();
        req.global().output_dir = folder.path().native();
        // Markers from earlier requests stay in the shared cache, so the test compares counts
        // instead of expecting one.
        const auto markers_before = files_in(handoff_dir(), ".handoff").size();
        auto r = execute_request(req);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().error_code, "app_launch_failed");
        EXPECT_TRUE(r.error().message.ends_with(")")) << r.error().message;  // the system's text and number
        const auto requests = files_in(folder.path(), ".json");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(r.error().path, requests[0].native());
        EXPECT_EQ(files_in(handoff_dir(), ".handoff").size(), markers_before + 1);
    }
}

TEST(SessionVariables, TakesTheSessionsNamesPlainOrInTheManagersQuoting) {
    // HOME and PATH are not session names and are passed over. The manager's dollar-and-quote form
    // is unwrapped, so a value with a space comes out plain. Lines without an equals sign or
    // without a name are skipped, and the last line needs no line end.
    const std::string listing =
        "HOME=/root\n"
        "DISPLAY=:1\n"
        "XAUTHORITY=$'/home/a b/.Xauthority'\n"
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\n"
        "WAYLAND_DISPLAY=$'we\\\\ird\\x41'\n"  // an escape not known: left out, not half-read
        "XDG_RUNTIME_DIR=\n"                   // empty: left out
        "XDG_RUNTIME_DIR\n"
        "PATH=/bin\n"
        "=x";
    EXPECT_EQ(session_variables(listing),
              (std::vector<std::string>{"DISPLAY=:1", "XAUTHORITY=/home/a b/.Xauthority",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}));
    EXPECT_TRUE(session_variables("").empty());
}

// Without a display of its own the client asks the user's service manager, whose stand-in here
// prints `listing` and notes how it was asked.
TEST_F(ExecuteTest, WithoutADisplayTheSessionsIsTakenOrTheCallFailsAtOnce) {
    struct Case {
        const char* name;
        std::string listing;            // what `systemctl --user show-environment` prints
        // When false, no systemctl is placed on the search path, so the question cannot even be
        // asked.
        bool systemctl_on_path = true;
        bool running = false;           // a program listens in the runtime folder
        const char* wayland = nullptr;  // WAYLAND_DISPLAY in the client's environment
        // The text null means that the program is started and sees no DISPLAY at all, which
        // differs from the empty text for a failed call.
        std::string display;            // the started program's DISPLAY; empty: the call fails
    };
    const std::vector<Case> cases = {
        {"the session's display", "DISPLAY=:42\nXAUTHORITY=/x/auth\nHOME=/elsewhere\n", true, false, nullptr, ":42"},
        {"no display in the session", "XAUTHORITY=/x/auth\n", true, false, nullptr, ""},
        {"no service manager", "", false, false, nullptr, ""},
        {"a running program needs none", "", true, true, nullptr, "null"},
        {"WAYLAND_DISPLAY given", "DISPLAY=:42\n", true, false, "wayland-1", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir bin, run, folder;
        ::chmod(run.path().c_str(), 0700);
        const fs::path asked = bin / "asked";
        if (c.systemctl_on_path) {
            // The script notes its arguments and runtime folder, then prints the listing. The
            // listing is used as a printf format inside single quotes, so it must hold no percent
            // sign, backslash or single quote. Both commands are built into the shell, so the
            // nearly empty PATH does no harm.
            testing::write_file(bin / "systemctl", "#!/bin/sh\necho \"$* $XDG_RUNTIME_DIR\" > '" + asked.native() +
                                                       "'\nprintf '" + c.listing + "'\n");
            ::chmod((bin / "systemctl").c_str(), 0755);
        }
        // PATH and XDG_RUNTIME_DIR must both be set when the test starts, since each is copied
        // into a string.
        const std::string saved_path = std::getenv("PATH");
        const std::string saved_xdg = std::getenv("XDG_RUNTIME_DIR");
        ::setenv("PATH", bin.path().c_str(), 1);  // the machine's own systemctl is never asked
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("DISPLAY");
        if (c.wayland) ::setenv("WAYLAND_DISPLAY", c.wayland, 1);
        ::setenv(paths::kTestUserRuntimeDirVar, run.path().c_str(), 1);
        int listener = -1;
        if (c.running) {
            // Close-on-exec keeps the listener out of the programs started while it is open.
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, (run / "vistelo.sock").c_str());
            ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
            // The system completes connections to a listening socket by itself, up to the backlog,
            // so nothing has to accept them for the program to look alive.
            ASSERT_EQ(::listen(listener, 4), 0);
        }
        R req = show();
        req.global().output_dir = folder.path().native();
        auto r = execute_request(req);
        // The socket is closed and the variables put back before the results are checked, because
        // a failing ASSERT below leaves the function at once.
        if (listener >= 0) ::close(listener);
        ::setenv("PATH", saved_path.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", saved_xdg.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv(paths::kTestUserRuntimeDirVar);

        auto requests = files_in(folder.path(), ".json");
        // An acknowledgement's name ends in .json as well, so it is taken out to leave the request
        // alone.
        std::erase_if(requests, [](const fs::path& p) { return p.native().ends_with(".ack.json"); });
        ASSERT_EQ(requests.size(), 1u);
        const bool started = fs::exists(requests[0].native() + ".seen");
        if (c.display.empty()) {
            ASSERT_FALSE(r.has_value());
            // The whole error is compared, including the request's path: the file is kept although
            // no program was started.
            EXPECT_EQ(r.error(), cli_error("show", "app_launch_failed", kNoDisplay, requests[0].native()));
            EXPECT_FALSE(started);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            ASSERT_TRUE(started);
            // Copied out, because the value that seen returns lives only until the end of this
            // statement.
            const json::Value session = *seen(requests[0]).find("session");
            EXPECT_EQ(json::write_compact(*session.find("DISPLAY")), c.display == "null" ? "null" : "\"" + c.display + "\"");
            if (c.display == ":42") {
                EXPECT_EQ(session.find("XAUTHORITY")->as_string(), "/x/auth");
            }
        }
        // Asked only when a program must be started without a display, and given the runtime folder.
        const bool must_ask = !c.running && !c.wayland && c.systemctl_on_path;
        EXPECT_EQ(fs::exists(asked), must_ask);
        if (must_ask) {
            // The client's own XDG_RUNTIME_DIR was unset, so the folder noted here must have been
            // supplied by the client for this call. The line end comes from echo.
            EXPECT_EQ(testing::read_file(asked), "--user show-environment " + run.path().native() + "\n");
        }
    }
}

TEST_F(ExecuteTest, AProgramThatEndsBeforeItAnswersFailsWithoutWaitingItOut) {
    ::setenv("FAKE_DESKTOP_MODE", "exit", 1);
    auto r = execute_request(show());  // the real clock: the fake ends long before the limit
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error_code, "app_launch_failed");
    // 101 is the status the fake ends with in this mode. Only the start is compared, as the
    // message may go on.
    EXPECT_TRUE(r.error().message.starts_with("Vistelo exited with status 101 before it answered")) << r.error().message;
    EXPECT_EQ(r.error().path, files_in(out.path(), ".json").at(0).native());
}

TEST(Launch, StartedProgramsAreReapedByTheKernel) {
    // The statement runs in a child process, so the changed signal handling never reaches the
    // other tests. Exit code 2 means the launch failed, 1 that a child was left to report, and 0
    // that there was none.
    EXPECT_EXIT(
        {
            install_signal_policy();
            testing::TempDir d;
            if (!launch_desktop_app("/bin/true", d / "r.json", true)) std::_Exit(2);
            // With SIGCHLD ignored no zombie is kept: waiting finds no child to report.
            const pid_t got = ::waitpid(-1, nullptr, 0);
            std::_Exit(got == -1 && errno == ECHILD ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Launch, DevelopmentTreeGivesTheProjectFolder) {
    testing::TempDir root;
    fs::create_directories(root / "app/target/debug");
    testing::write_file(root / "app/target/debug/vistelo", "");
    testing::write_file(root.path() / "app" / kShellConfigFileName, "");
    // The program and the configuration file are in place, but without dist/index.html the tree
    // does not count as a development tree.
    EXPECT_EQ(find_dev_working_dir(root / "app/target/debug/vistelo"), std::nullopt);
    fs::create_directories(root / "dist");
    testing::write_file(root / "dist/index.html", "");
    // The answer is the folder that holds the configuration file, two levels above the program's
    // own folder; dist lies beside it, not in it.
    EXPECT_EQ(find_dev_working_dir(root / "app/target/debug/vistelo"), root / "app");
    // A folder bearing the configuration's name does not count.
    testing::TempDir other;
    // The dist page exists here, so the entry being a folder instead of a file is what rules this
    // tree out.
    fs::create_directories(other.path() / "app" / kShellConfigFileName);
    fs::create_directories(other / "dist");
    testing::write_file(other / "dist/index.html", "");
    EXPECT_EQ(find_dev_working_dir(other / "app/vistelo"), std::nullopt);
}

struct Synth {
    R request;
    // Empty when the result names no workspace, as for a clipboard watch or a snapshot that asks
    // for none.
    std::optional<std::string> workspace;
    std::string message;
};

TEST(Synthesize, ResultsOfRequestsThatDoNotWait) {
    // Takes its argument by value, so the named commands above the table are copied and stay
    // usable.
    const auto with = [](auto v) { return R{std::move(v)}; };
    R::Board three;
    three.images = {"/a", "/b", "/c"};
    R::Board folder;
    folder.folder = "/shots/";
    R::DirCompare root;
    // Neither path ends in a usable name, so both are shown whole. The third dot after /x/ in the
    // expected message is the full stop of the sentence.
    root.a_dir = "/";
    root.b_dir = "/x/..";
    R::Compare cmp;
    cmp.a_path = "/l/a.png";
    cmp.b_path = "b.png";
    cmp.mode = CompareMode::Difference;
    R::Pin pin_image;
    pin_image.image = "/p/q.png";
    R::Pin pin_clip;
    pin_clip.clipboard = true;
    R::Pin pin_current;
    pin_current.current = true;
    R::Snapshot shot;
    R::Snapshot shot_pin;
    shot_pin.workspace = SnapshotWorkspace::Pin;
    R::ClipboardWatch watch;
    watch.action = ClipboardAction::Resume;
    // Three forms of one command: a folder or nothing at all leads to browse, a single image to
    // free-compare.
    R::Show show_folder, show_image, show_none;
    show_folder.folder = "/d/photos";
    show_image.image = "/a/b.png";
    const std::vector<Synth> cases = {
        {with(show_folder), "browse", "Opened Vistelo Browse for photos."},
        {with(show_image), "free-compare", "Opened Vistelo Free Compare for b.png."},
        {with(show_none), "browse", "Opened Vistelo Browse."},
        {with(cmp), "compare", "Opened Vistelo Folder Compare for a.png and b.png in difference mode."},
        {with(pin_image), "pin", "Pinned q.png in Vistelo."},
        {with(pin_clip), "pin", "Pinned the clipboard image in Vistelo."},
        {with(pin_current), "pin", "Pinned the current Vistelo view."},
        {with(three), "free-compare", "Opened Vistelo Free Compare with 3 image(s)."},
        {with(folder), "free-compare", "Opened Vistelo Free Compare from shots."},
        {with(root), "compare", "Opened Vistelo Folder Compare for directories / and /x/..."},
        {with(shot), std::nullopt, "Submitted Vistelo snapshot request via /r/1-snapshot.json."},
        {with(shot_pin), "pin", "Submitted Vistelo snapshot request via /r/1-snapshot.json."},
        {with(watch), std::nullopt, "Updated Vistelo clipboard auto pin: resume."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The same request path is passed for each case, but only the snapshot messages show it.
        const auto r = synthesize_result(c.request, "/r/1-snapshot.json");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.command, command_word(c.request));
        EXPECT_EQ(r.workspace, c.workspace);
        EXPECT_EQ(r.message, c.message);
        // Nothing has been confirmed by the desktop at this point, so the result lists no
        // artifacts, and the request file is not offered as one.
        EXPECT_TRUE(r.artifacts.empty() && r.warnings.empty() && !r.error_code && !r.path);
    }
    // A trailing slash is dropped before the last name is taken, so /a/b/ gives b. Where the last
    // part is a dot, two dots or nothing, the input comes back unchanged, with its slashes: a/./
    // stays a/./ and // stays //.
    for (const auto& [in, label] : std::vector<std::pair<std::string, std::string>>{
             {"/a/b/", "b"}, {"", ""}, {".", "."}, {"/a/..", "/a/.."}, {"//", "//"}, {"name", "name"}, {"a/./", "a/./"}})
        EXPECT_EQ(path_label(in), label) << in;
}

}  // namespace
}  // namespace vistelo::cli
