/*
 * Drives the steps that turn launch arguments and hand-off markers into queued automation requests
 * and open paths, then checks the queues, the disk and the recorded shell operations. A marker is
 * a small file whose text names a request file; a drain reads the markers in one cache folder,
 * deletes them and queues the requests they name. A readable flagged request, or a queued path,
 * ends the argument step before that drain. Building a World empties the shared folder, so a World
 * must come before the markers its case writes.
 */
#include "src/commands/automation/intake.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/commands/automation/world.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::automation {
namespace {

using test::World;
using test::write_marker;
using test::write_request;
using testing::TempDir;

// Needs wrapping in std::string wherever it goes into an argument list, since a string_view does
// not convert to one implicitly.
constexpr std::string_view kFlag = "--vistelo-automation-request";

// The request has no acknowledgement path and keeps its defaults apart from the folder, so a test
// can tell queued requests apart by folder alone.
std::string show_json(std::string_view folder) {
    return test::file_text(test::request_of(ShowRequest{.folder = std::string(folder)}));
}

// Copies the list without taking the queue's mutex, so call it only after the step under test has
// returned.
std::vector<std::string> queued_paths(World& w) { return w.paths().paths; }

// Joins without tidying the path, so the expected value does not depend on the normalising code
// under test.
std::string joined_path(const TempDir& dir, std::string_view name) { return (dir.path() / std::string(name)).string(); }

TEST(AutomationFlag, FirstPairWins) {
    using Args = std::vector<std::string>;
    // The value is whatever argument follows the first exact flag, returned unchanged: "a|b\nc"
    // keeps its bar and line break. A flag in last place has no value and gives nullopt, as does a
    // flag in another letter case.
    const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
        {{"vistelo", "--vistelo-automation-request", "/r.json", "/a.png"}, "/r.json"},
        {{"vistelo", "/a.png", "--vistelo-automation-request"}, std::nullopt},
        {{"vistelo", "--vistelo-automation-request", "/1", "--vistelo-automation-request", "/2"},
         "/1"},
        {{"vistelo", "--VISTELO-automation-request", "/r"}, std::nullopt},
        {{"vistelo", "--vistelo-automation-request", "a|b\nc"}, "a|b\nc"},
        {{"vistelo"}, std::nullopt},
    };
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(find_automation_request_path(args), expected);
    }
}

TEST(HandoffMarkers, NamesAreMarkersByTheLastExtensionOnly) {
    // The rule matches how std::filesystem splits names. ".handoff" is all stem and has no
    // extension, while "..handoff" has the stem "." and the extension ".handoff". "a.handoff.tmp"
    // ends in ".tmp", so a half-written file under such a name is not picked up.
    const struct {
        const char* name;
        bool marker;
    } cases[] = {
        {"a.handoff", true},   {"a.b.handoff", true}, {".handoff", false},       {"a.HANDOFF", false},
        {"a.handoff.tmp", false}, {"handoff", false}, {"..handoff", true},      {"a.handoffs", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_handoff_marker_name(c.name), c.marker) << c.name;
}

TEST(HandoffMarkers, DrainReadsDeletesThenDispatchesInByteOrder) {
    World w;
    TempDir dir;
    const auto first = write_request(dir / "first.json", show_json("/ten"));
    const auto second = write_request(dir / "second.json", show_json("/nine"));
    // Written first but dispatched second: names compare byte by byte, and '1' sorts before '9',
    // so "10-x" precedes "9-x" although 10 is the larger number.
    write_marker("9-x.handoff", second);
    // The spaces and the line break around the path must be trimmed, or the request file would not
    // be found.
    write_marker("10-x.handoff", "  " + first + "\n");
    // A blank marker and one that names a missing file queue nothing, yet both are deleted, so
    // they are not tried again at every drain.
    write_marker("empty.handoff", " \n");
    write_marker("bad.handoff", (dir / "missing.json").string());
    write_marker("keep.handoff.tmp", first);

    // The answer is true because requests were queued; markers that failed along the way do not
    // turn it to false.
    EXPECT_TRUE(drain_automation_handoffs(w.app, w.pending()));
    ASSERT_EQ(w.queued(), 2u);
    EXPECT_EQ(std::get<ShowRequest>(w.pending().requests[0].command).folder, "/ten");
    EXPECT_EQ(std::get<ShowRequest>(w.pending().requests[1].command).folder, "/nine");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(test::handoff_dir_path())) left.push_back(e.path().filename());
    // Comparing the whole list is sound because one entry is expected; directory_iterator promises
    // no order for more.
    EXPECT_EQ(left, std::vector<std::string>{"keep.handoff.tmp"});
    // The first drain consumed its markers, so a second finds nothing to run and queues no request
    // twice.
    EXPECT_FALSE(drain_automation_handoffs(w.app, w.pending()));
}

TEST(RequestPaths, AreQueuedInTheirOneStoredForm) {
    World w;
    TempDir dir;
    // None of these files exist, so the tidying works on the text alone. "/p/./a.png" becomes
    // "/p/a.png", the relative "b.png" is taken from the request file's folder, and "/p/q/.."
    // becomes "/p" with no slash at the end.
    const auto board = write_request(
        dir / "board.json", test::file_text(test::request_of(BoardRequest{.images = {"/p/./a.png", "b.png"}, .folder = "/p/q/.."})));
    // A relative select is taken from the request's own folder, not from where the request file
    // lies: "/p/names/." becomes "/p/names", and "sub/../x.png" under it becomes "/p/names/x.png".
    const auto show = write_request(
        dir / "show.json",
        test::file_text(test::request_of(ShowRequest{.folder = "/p/names/.", .select = std::string("sub/../x.png")})));
    write_marker("a.handoff", board);
    write_marker("b.handoff", show);
    EXPECT_TRUE(drain_automation_handoffs(w.app, w.pending()));
    ASSERT_EQ(w.queued(), 2u);
    // The index relies on marker order: a.handoff names the board and b.handoff the show. std::get
    // throws if the queue holds them the other way round.
    const auto& b = std::get<BoardRequest>(w.pending().requests[0].command);
    EXPECT_EQ(b.images, (std::vector<std::string>{"/p/a.png", joined_path(dir, "b.png")}));
    EXPECT_EQ(b.folder, "/p");
    const auto& s = std::get<ShowRequest>(w.pending().requests[1].command);
    EXPECT_EQ(s.folder, "/p/names");
    EXPECT_EQ(s.select, "/p/names/x.png");
}

TEST(HandoffMarkers, TwoMarkersOfOneRequestRunItTwiceAndRemovalTakesBoth) {
    World w;
    TempDir dir;
    const auto path = write_request(dir / "r.json", show_json("/f"));
    write_marker("a.handoff", path);
    write_marker("b.handoff", path);
    write_marker("other.handoff", "/elsewhere.json");
    // Markers are matched by the path they contain, not by their names, so one call removes both
    // and leaves the marker with a different path.
    remove_handoff_markers(path);
    EXPECT_FALSE(std::filesystem::exists(test::handoff_dir_path() / "a.handoff"));
    EXPECT_FALSE(std::filesystem::exists(test::handoff_dir_path() / "b.handoff"));
    EXPECT_TRUE(std::filesystem::exists(test::handoff_dir_path() / "other.handoff"));

    // The removal took the first pair, so it is written again for the drain.
    write_marker("a.handoff", path);
    write_marker("b.handoff", path);
    drain_automation_handoffs(w.app, w.pending());
    // Two, because the drain does not merge equal requests. other.handoff is still there too, but
    // the file it names cannot be read and adds nothing.
    EXPECT_EQ(w.queued(), 2u);
}

// A folder is listed like a marker but is neither read nor deleted, empty or not.
TEST(HandoffMarkers, FoldersNamedAsMarkersStay) {
    World w;
    TempDir dir;
    const auto path = write_request(dir / "r.json", show_json("/f"));
    const auto handoffs = test::handoff_dir_path();
    write_marker("b.handoff", path);
    // The folder names sort on either side of b.handoff, so the count of one below shows that
    // meeting a folder first does not stop the walk.
    std::filesystem::create_directories(handoffs / "a-empty.handoff");
    std::filesystem::create_directories(handoffs / "c-full.handoff");
    // The file holds a valid request path, so a drain that descended into folders could be caught
    // by the count.
    testing::write_file(handoffs / "c-full.handoff" / "inside", path);
    EXPECT_TRUE(drain_automation_handoffs(w.app, w.pending()));
    EXPECT_EQ(w.queued(), 1u);
    // The drain already deleted b.handoff; this call shows that removal by path passes over the
    // folders as well.
    remove_handoff_markers(path);
    EXPECT_FALSE(std::filesystem::exists(handoffs / "b.handoff"));
    EXPECT_TRUE(std::filesystem::is_directory(handoffs / "a-empty.handoff"));
    EXPECT_TRUE(std::filesystem::exists(handoffs / "c-full.handoff" / "inside"));
}

// What one call of the argument step did.
struct Effect {
    // Counts automation requests only; image and folder paths go to a queue of their own.
    std::size_t requests = 0;
    std::vector<std::string> paths;
    // True when the shell was asked to draw attention to the main window, at least once.
    bool raised = false;
    // True means the step ended before the drain, because the unrelated marker m.handoff is still
    // on disk.
    bool marker_left = false;
    friend bool operator==(const Effect&, const Effect&) = default;
};

// Lets the test framework print both values in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Effect& e) {
    os << "{requests " << e.requests << ", paths [";
    for (const auto& p : e.paths) os << p << " ";
    return os << "], raised " << e.raised << ", marker_left " << e.marker_left << "}";
}

TEST(ArgumentStep, WalksTheArgumentsAtStartAndForALaterLaunch) {
    TempDir dir;
    const std::string image = (dir / "a.png").string();
    testing::write_file(image, "x");
    const std::string folder = (dir / "pics").string();
    std::filesystem::create_directories(folder);
    const std::string request = write_request(dir / "r.json", show_json("/f"));
    // A lone "{" is not complete JSON, so the file can be opened but not parsed.
    const std::string broken = write_request(dir / "broken.json", "{");
    const std::string marked = write_request(dir / "marked.json", show_json("/m"));

    // The two expectations differ in one row. With an unreadable request a start gives up,
    // queueing nothing and raising nothing, while a later launch goes on to queue the image and
    // raise the window. With the flag twice, the first pair supplies the request and the image
    // after the second flag is not queued. A flag without a value, or an option such as "--x=", is
    // passed over and the other arguments are still walked.
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        Effect start;
        Effect later;
    } cases[] = {
        {"no arguments", {"vistelo"}, {0, {}, true, false}, {0, {}, true, false}},
        {"flag and request", {"vistelo", std::string(kFlag), request, image}, {1, {}, true, true}, {1, {}, true, true}},
        {"flag last", {"vistelo", image, std::string(kFlag)}, {0, {image}, true, true}, {0, {image}, true, true}},
        {"flag twice", {"vistelo", std::string(kFlag), request, std::string(kFlag), image},
         {1, {}, true, true}, {1, {}, true, true}},
        {"unreadable request", {"vistelo", std::string(kFlag), broken, image},
         {0, {}, false, true}, {0, {image}, true, true}},
        {"valued option", {"vistelo", "--x=" + image, image}, {0, {image}, true, true}, {0, {image}, true, true}},
        {"folder", {"vistelo", folder}, {0, {folder}, true, true}, {0, {folder}, true, true}},
        // Queued in its stored form, without the trailing "/".
        {"folder among images", {"vistelo", image, folder + "/", image},
         {0, {image, folder, image}, true, true}, {0, {image, folder, image}, true, true}},
        {"missing folder", {"vistelo", folder + "-gone"}, {0, {}, true, false}, {0, {}, true, false}},
        {"duplicate", {"vistelo", image, image}, {0, {image, image}, true, true}, {0, {image, image}, true, true}},
    };
    for (const auto& c : cases) {
        for (bool later : {false, true}) {
            // A new World for each run gives empty queues and an empty marker folder, so no run
            // sees what the one before it left.
            World w;
            // A marker of another request shows whether the step went on to the drain.
            write_marker("m.handoff", marked);
            if (later) handle_second_instance(w.app, c.args, "");
            else handle_start_arguments(w.app, c.args);
            // The values follow the declaration order of Effect; both bool fields would accept
            // each other's value without an error.
            Effect got{w.queued(), queued_paths(w), w.raised(),
                       std::filesystem::exists(test::handoff_dir_path() / "m.handoff")};
            // A drained marker adds its own request (a show, which raises).
            const Effect& want = later ? c.later : c.start;
            Effect expected = want;
            // The table leaves the drained request out of its numbers. "no arguments" lists 0
            // requests and no marker left, so 1 is expected here; rows that keep the marker are
            // compared as written.
            if (!want.marker_left) expected.requests += 1;
            EXPECT_EQ(got, expected) << c.name << (later ? " (later launch)" : " (start)");
        }
    }
}

TEST(ArgumentStep, FlaggedRequestRemovesItsOwnMarkersOnly) {
    World w;
    TempDir dir;
    const std::string request = write_request(dir / "r.json", show_json("/f"));
    write_marker("own.handoff", request);
    write_marker("other.handoff", "/x.json");
    handle_start_arguments(w.app, std::vector<std::string>{"vistelo", std::string(kFlag), request});
    // One and not two: the marker for the same request is removed rather than drained, so the
    // request does not run a second time.
    EXPECT_EQ(w.queued(), 1u);
    EXPECT_FALSE(std::filesystem::exists(test::handoff_dir_path() / "own.handoff"));
    // Still present because a flagged request ends the step before any drain.
    EXPECT_TRUE(std::filesystem::exists(test::handoff_dir_path() / "other.handoff"));
}

TEST(ArgumentStep, WithoutQueuesStartRaisesAndALaterLaunchDoesNothing) {
    {
        // A main window but no queues. pending() and paths() dereference what the registry finds,
        // so neither they nor queued() may be used on this World.
        World w(true, false);
        handle_start_arguments(w.app, std::vector<std::string>{"vistelo"});
        EXPECT_TRUE(w.raised());
    }
    {
        World w(true, false);
        handle_second_instance(w.app, std::vector<std::string>{"vistelo"}, "/");
        // Stronger than checking raised(): not a single shell operation may be recorded for a
        // later launch.
        EXPECT_TRUE(w.shell.operations().empty());
    }
}

TEST(ArgumentStep, QueuedImagesAreAnnouncedToMainOnly) {
    TempDir dir;
    const std::string image = (dir / "a.png").string();
    testing::write_file(image, "x");
    World w;
    EXPECT_TRUE(queue_external_open_paths(w.app, std::vector<std::string>{"vistelo", image}));
    // One event tells the window that paths are waiting; it is sent per call, after which the
    // window can take the queue.
    EXPECT_EQ(w.events_named("external-open:paths-available"), 1u);

    // Without a main window nobody is told, but the path must still be queued for a window that
    // asks later.
    World headless(false);
    EXPECT_TRUE(queue_external_open_paths(headless.app, std::vector<std::string>{"vistelo", image}));
    EXPECT_EQ(headless.events_named("external-open:paths-available"), 0u);
    EXPECT_EQ(queued_paths(headless), std::vector<std::string>{image});
}

TEST(ArgumentStep, PoisonedPathQueueDropsTheBatchButStillAnswersTrue) {
    TempDir dir;
    const std::string image = (dir / "a.png").string();
    testing::write_file(image, "x");
    World w;
    // Poisoning has to come before the call, so that the append meets the poisoned mutex.
    w.paths().mutex.poison();
    EXPECT_TRUE(queue_external_open_paths(w.app, std::vector<std::string>{"vistelo", image}));
    // Reads the vector directly, past the mutex, to show that nothing was stored although the call
    // answered true and raised the window.
    EXPECT_TRUE(w.paths().paths.empty());
    EXPECT_TRUE(w.raised());
}

// Request files and markers that are FIFOs, links to one or devices read as failures at
// once: nothing waits for a writer or reads without end.
TEST(SpecialFiles, AreReadFailuresForRequestsAndMarkers) {
    TempDir dir;
    // No process ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test instead of failing it.
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link has an ordinary request name, so the refusal has to come from what it leads to.
    const std::string link = (dir / "link.json").string();
    std::filesystem::create_symlink(fifo, link);
    const std::string good = write_request(dir / "good.json", show_json("/good"));

    for (const std::string& request : {fifo, link, std::string("/dev/zero")}) {
        // At start a flagged request that cannot be read ends the step with no effect on the queue
        // or the window.
        World w;
        handle_start_arguments(w.app, std::vector<std::string>{"vistelo", std::string(kFlag), request});
        EXPECT_EQ(w.queued(), 0u) << request;
        EXPECT_FALSE(w.raised()) << request;
        // A later launch treats the same failure differently: it goes on and raises the window
        // that is already running. Building this World also clears the marker folder again.
        World later;
        handle_second_instance(later.app, std::vector<std::string>{"vistelo", std::string(kFlag), request}, "");
        EXPECT_TRUE(later.raised()) << request;
    }

    World w;
    // The first two markers are ordinary files that name something unreadable; the next three are
    // themselves a FIFO or links to special files. Both levels of reading therefore need the
    // guard.
    write_marker("a-names-fifo.handoff", fifo);
    write_marker("b-names-zero.handoff", "/dev/zero");
    ASSERT_EQ(::mkfifo((test::handoff_dir_path() / "c-is-fifo.handoff").c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, test::handoff_dir_path() / "d-links-fifo.handoff");
    std::filesystem::create_symlink("/dev/zero", test::handoff_dir_path() / "e-links-zero.handoff");
    // Sorts last, so it is reached only if none of the five before it blocked or stopped the
    // drain.
    write_marker("f-good.handoff", good);
    EXPECT_TRUE(drain_automation_handoffs(w.app, w.pending()));
    ASSERT_EQ(w.queued(), 1u);
    EXPECT_EQ(std::get<ShowRequest>(w.pending().requests[0].command).folder, "/good");
    // Markers that could not be read are deleted as well, unlike folders with a marker's name,
    // which stay.
    EXPECT_TRUE(std::filesystem::is_empty(test::handoff_dir_path()));
    EXPECT_TRUE(std::filesystem::exists(fifo));  // the link went, not what it names
}

// An acknowledgement is written beside its request, whatever other file the request names:
// a planted request can never make the program overwrite one of the user's files.
TEST(HandoffMarkers, AcknowledgementsGoBesideTheRequestOnly) {
    World w;
    TempDir dir;
    testing::write_file(dir / "bashrc", "mine");
    // The request asks for its acknowledgement in bashrc, an existing file whose content the test
    // can check afterwards.
    const auto watch = write_request(
        dir / "watch.json", test::file_text(test::request_of(ClipboardWatchRequest{}, dir / "bashrc")));
    const auto show = write_request(
        dir / "show.json", test::file_text(test::request_of(ShowRequest{.folder = "/f"}, dir / "bashrc")));
    write_marker("1.handoff", watch);
    write_marker("2.handoff", show);
    EXPECT_TRUE(drain_automation_handoffs(w.app, w.pending()));
    EXPECT_EQ(testing::read_file(dir / "bashrc"), "mine");
    // The watch is answered during the drain with a refusal and is not queued. The answer's name
    // comes from the request file: watch.json gives watch.ack.json.
    EXPECT_TRUE(testing::read_file(dir / "watch.ack.json").starts_with("{\n  \"ok\": false,"));
    ASSERT_EQ(w.queued(), 1u);
    // The path that the request carried is replaced before queueing, so whoever answers the show
    // later writes beside show.json too.
    EXPECT_EQ(w.pending().requests[0].global().ack_path, (dir / "show.ack.json").string());
}

// Only the user's own files in a hand-off folder no one else can write are taken; a folder
// others may write is not even read, so its markers stay.
TEST(HandoffMarkers, WhatAnotherUserCouldHavePlantedYieldsNothing) {
    const bool is_root = ::geteuid() == 0;
    // lchown changes a link itself rather than its target. Giving a file to another user needs
    // root, hence needs_root in the table.
    const auto chown_other = [](const std::filesystem::path& p) { ASSERT_EQ(::lchown(p.c_str(), 54321, 54321), 0); };
    const struct {
        const char* name;
        // Runs once both files exist and are valid, so its one change is what makes the drain
        // refuse them.
        std::function<void(const std::filesystem::path& marker, const std::filesystem::path& request)> plant;
        // True where a folder's mode stops the drain before it reads any marker. False where the
        // marker is taken and deleted, but it or its request is refused. Modes 0777 and 0733 both
        // let others write; the second gives them no read access, which must not matter.
        bool marker_stays;
        bool needs_root;
    } cases[] = {
        {"hand-off folder others may write",
         [](const auto& marker, const auto&) { ::chmod(marker.parent_path().c_str(), 0777); }, true, false},
        {"request folder others may write",
         [](const auto& marker, const auto&) { ::chmod(marker.parent_path().parent_path().c_str(), 0733); }, true,
         false},
        {"marker is a link to a marker elsewhere",
         [](const auto& marker, const auto& request) {
             // The link leads to a file with proper marker content, so only the fact that it is a
             // link can cause the refusal.
             testing::write_file(request.string() + ".handoff", request.string());
             std::filesystem::remove(marker);
             std::filesystem::create_symlink(request.string() + ".handoff", marker);
         },
         false, false},
        {"request is a link", [](const auto&, const auto& request) {
             // The content stays reachable under the old name, so a reader that followed links
             // would queue it.
             std::filesystem::rename(request, request.string() + ".real");
             std::filesystem::create_symlink(request.string() + ".real", request);
         }, false, false},
        {"marker of another user", [&](const auto& marker, const auto&) { chown_other(marker); }, false, true},
        {"request of another user", [&](const auto&, const auto& request) { chown_other(request); }, false, true},
    };
    for (const auto& c : cases) {
        // The ownership rows are left out for an ordinary user, who could not set them up.
        if (c.needs_root && !is_root) continue;
        SCOPED_TRACE(c.name);
        World w;
        TempDir dir;
        const std::filesystem::path request = write_request(dir / "r.json", show_json("/f"));
        write_marker("m.handoff", request.string());
        c.plant(test::handoff_dir_path() / "m.handoff", request);
        EXPECT_FALSE(drain_automation_handoffs(w.app, w.pending()));
        EXPECT_EQ(w.queued(), 0u);
        // symlink_status looks at the entry itself, so a link counts as present whether or not its
        // target exists.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(test::handoff_dir_path() / "m.handoff")),
                  c.marker_stays);
        ::chmod(test::handoff_dir_path().c_str(), 0700);
        ::chmod(test::handoff_dir_path().parent_path().c_str(), 0700);
    }
}

TEST(LaunchArguments, RelativePathsAreTakenFromTheFolderTheyWereTypedIn) {
    TempDir dir;
    // The image sits one level below the launch folder, so a correct result must keep "sub/" and
    // not just the file name.
    std::filesystem::create_directories(dir / "there" / "sub");
    testing::write_file(dir / "there" / "sub" / "a.png", "x");
    write_request(dir / "there" / "r.json", show_json("/f"));
    const std::string there = (dir / "there").string();

    World w;
    handle_second_instance(w.app, std::vector<std::string>{"vistelo", "sub/a.png"}, there);
    EXPECT_EQ(queued_paths(w), std::vector<std::string>{there + "/sub/a.png"});

    World flagged;
    // The value after the flag is resolved like any other path; r.json exists under that folder
    // only.
    handle_second_instance(flagged.app, std::vector<std::string>{"vistelo", std::string(kFlag), "r.json"}, there);
    EXPECT_EQ(flagged.queued(), 1u);

    // At start the program's own working directory is the folder they were typed in.
    struct Restore {
        // The working directory belongs to the whole process. The destructor puts it back even if
        // the test ends early, and as restore is declared after dir it runs before the temporary
        // folder is deleted.
        std::filesystem::path was = std::filesystem::current_path();
        ~Restore() { std::filesystem::current_path(was); }
    } restore;
    std::filesystem::current_path(there);
    // Read back instead of reusing there, because the system may report the folder with links in
    // its path resolved.
    const std::string cwd = std::filesystem::current_path().string();
    World start;
    handle_start_arguments(start.app, std::vector<std::string>{"vistelo", "sub/a.png", "sub"});
    EXPECT_EQ(queued_paths(start), (std::vector<std::string>{cwd + "/sub/a.png", cwd + "/sub"}));

    // Only "a.png" changes. The program name, the option, the absolute path and the empty argument
    // pass through, and the number and order of arguments stay the same.
    EXPECT_EQ(resolve_launch_arguments(std::vector<std::string>{"bin", "--opt", "a.png", "/abs.png", ""}, "/c"),
              (std::vector<std::string>{"bin", "--opt", "/c/a.png", "/abs.png", ""}));
    // A base folder that is itself relative gives nothing to resolve against, so the arguments
    // come back as they were.
    EXPECT_EQ(resolve_launch_arguments(std::vector<std::string>{"bin", "a.png"}, "rel"),
              (std::vector<std::string>{"bin", "a.png"}));
    // "vistelo ./x.png" and "vistelo ." from inside a folder name that folder as it is stored.
    EXPECT_EQ(resolve_launch_arguments(std::vector<std::string>{"bin", "./x.png", ".", "../names/", "--vistelo-automation-request", "./r.json"},
                                       "/home/u/names"),
              (std::vector<std::string>{"bin", "/home/u/names/x.png", "/home/u/names", "/home/u/names",
                                        "--vistelo-automation-request", "/home/u/names/r.json"}));
}

}  // namespace
}  // namespace vistelo::automation
