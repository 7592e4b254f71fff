/*
 * Runs the cache cleanup on real files in temporary folders and checks what is left on disk. Most
 * cases lay out a tree with set times and sizes, call clean_cache through the fixture with a fixed
 * clock, then look at the surviving paths and the counts in the returned report. The
 * CleanupAtStart cases call clean_cache_at_start instead, which takes no arguments, so they work
 * in the folders that paths resolves and stamp fresh files with the wall clock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/app/cache_cleanup.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::app {
namespace {

namespace fs = std::filesystem;
using vistelo::testing::read_file;
using vistelo::testing::write_file;

constexpr std::int64_t kSec = 1000000000;
// A fixed clock makes ages exact whatever day the tests run. The product is 1.8e18, which fits the
// signed 64-bit maximum of about 9.2e18.
constexpr std::int64_t kNow = 1'800'000'000 * kSec;

// Sets a file's (or a link's own) last-write time in nanoseconds since 1970.
void set_mtime(const fs::path& p, std::int64_t ns) {
    struct timespec times[2];
    // Splits the count into whole seconds and a remainder: kNow - 100 gives 1799999999 s and
    // 999999900 ns. The time must not be negative, as the remainder would be negative too and
    // utimensat refuses that.
    times[0].tv_sec = ns / kSec;
    times[0].tv_nsec = ns % kSec;
    times[1] = times[0];
    // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A file with `size` bytes that takes no disk space.
void sparse(const fs::path& p, std::uint64_t size, std::int64_t mtime_ns) {
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file sets its length without writing data, so the cap tests can use
    // gibibyte sizes. They rely on the cleanup counting file lengths, not allocated blocks.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    // The time is set last, because creating and resizing the file stamp it with the real clock.
    set_mtime(p, mtime_ns);
}

void file_at(const fs::path& p, std::int64_t mtime_ns, std::string_view bytes = "x") {
    write_file(p, bytes);
    set_mtime(p, mtime_ns);
}

class Cleanup : public ::testing::Test {
protected:
    // The default is the real cap; a small limit lets a test cross it with files of a few hundred
    // bytes.
    CleanupReport run(std::uint64_t limit = kCacheSizeLimit) {
        CleanupOptions o;
        o.cache_root = root;
        o.app_data_dir = data;
        o.now_ns = kNow;
        o.size_limit = limit;
        return clean_cache(o);
    }
    // Must stay declared before root and data, whose initialisers use it. Neither of those folders
    // exists until a test creates something in them.
    vistelo::testing::TempDir tmp;
    fs::path root = tmp / "cache";
    fs::path data = tmp / "data";
    vistelo::testing::TempDir outside;
};

TEST_F(Cleanup, AgeLimitsAreExactPerFolder) {
    struct Case {
        const char* folder;
        std::int64_t limit_s;
    };
    // The limits are 30, 7 and 3 days in seconds.
    for (const Case& c : {Case{"thumbs", 2592000}, Case{"compare", 604800}, Case{"previews", 259200}}) {
        const auto dir = root / c.folder / "sub";
        file_at(dir / "at-limit", kNow - c.limit_s * kSec);
        // 100 ns past the limit is enough to be deleted, so an age rounded down to whole seconds
        // would fail here.
        file_at(dir / "just-over", kNow - c.limit_s * kSec - 100);
        // A time ahead of the clock gives a negative age; in unsigned arithmetic it would look
        // enormous and the file would go.
        file_at(dir / "future", kNow + 3600 * kSec);
        file_at(dir / "ancient", 0);
    }
    file_at(root / "pin-sessions-not" / "ancient", 0);  // not an aged folder
    run();
    for (const char* folder : {"thumbs", "compare", "previews"}) {
        const auto dir = root / folder / "sub";
        EXPECT_TRUE(fs::exists(dir / "at-limit")) << folder;
        EXPECT_FALSE(fs::exists(dir / "just-over")) << folder;
        EXPECT_TRUE(fs::exists(dir / "future")) << folder;
        EXPECT_FALSE(fs::exists(dir / "ancient")) << folder;
        EXPECT_TRUE(fs::is_directory(dir)) << "folders are never deleted";
    }
    EXPECT_TRUE(fs::exists(root / "pin-sessions-not" / "ancient"));
}

TEST_F(Cleanup, TempFilesGoOnlyWhereOurProgramsWriteThem) {
    const char* removed[] = {"a.tmp", "a.lock", "a.partial", "x.ack.tmp", "m.handoff.tmp", "a.b.tmp"};
    // The suffix match is case-sensitive, applies only to the end of the name and needs something
    // in front of the suffix.
    const char* kept[] = {"a.TMP", "a.Lock", "a.tmp.json", ".tmp", "tmp"};
    // Stamped with the current time, so only the name can be the reason for removal.
    for (auto n : removed) file_at(root / "thumbs" / n, kNow);
    for (auto n : kept) file_at(root / "thumbs" / n, kNow);
    // Temp files here get a grace period: 61 seconds old goes, 59 stays. The exact boundary is not
    // pinned down.
    file_at(root / "automation-requests" / "handoffs" / "old.handoff.tmp", kNow - 61 * kSec);
    file_at(root / "automation-requests" / "handoffs" / "young.handoff.tmp", kNow - 59 * kSec);
    // The stored files' own leftovers, in the root and in the app-data folder.
    file_at(root / "state.tmp", kNow);
    file_at(root / "history.4242-1.tmp", kNow);
    file_at(data / "folder_positions.tmp", kNow);
    // A user's files beside the cache: nothing but our exact names may go.
    file_at(root / "notes.tmp", 0);
    file_at(root / "photos" / "edit.lock", 0);
    file_at(root / "state.json", 0, "{}");
    run();
    for (auto n : removed) EXPECT_FALSE(fs::exists(root / "thumbs" / n)) << n;
    for (auto n : kept) EXPECT_TRUE(fs::exists(root / "thumbs" / n)) << n;
    EXPECT_FALSE(fs::exists(root / "automation-requests" / "handoffs" / "old.handoff.tmp"));
    EXPECT_TRUE(fs::exists(root / "automation-requests" / "handoffs" / "young.handoff.tmp"));
    EXPECT_FALSE(fs::exists(root / "state.tmp"));
    EXPECT_FALSE(fs::exists(root / "history.4242-1.tmp"));
    EXPECT_FALSE(fs::exists(data / "folder_positions.tmp"));
    EXPECT_TRUE(fs::exists(root / "notes.tmp"));
    EXPECT_TRUE(fs::exists(root / "photos" / "edit.lock"));
    EXPECT_EQ(read_file(root / "state.json"), "{}");
}

TEST_F(Cleanup, NoWalkFollowsALink) {
    file_at(outside / "old.jpg", 0);
    file_at(outside / "deep" / "old.tmp", 0);
    file_at(outside / "pin.json", 0);
    fs::create_directories(root / "thumbs");
    fs::create_directory_symlink(outside.path(), root / "thumbs" / "linked-folder");
    fs::create_symlink(outside / "old.jpg", root / "thumbs" / "linked-file.tmp");
    fs::create_directory_symlink(outside.path(), root / "compare");       // a cache folder that is a link
    fs::create_directory_symlink(outside.path(), root / "pin-sessions");  // a wiped folder that is a link
    // Stamps the link itself. Otherwise it would carry the real clock's time, which has no fixed
    // relation to kNow.
    set_mtime(root / "thumbs" / "linked-folder", kNow);
    run(1);  // even a cap of one byte must not reach through
    EXPECT_TRUE(fs::exists(outside / "old.jpg"));
    EXPECT_TRUE(fs::exists(outside / "deep" / "old.tmp"));
    EXPECT_TRUE(fs::exists(outside / "pin.json"));
    // fs::exists on the plain path would follow the link and find the target, which is still
    // there, so the link's own status is asked for.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "thumbs" / "linked-file.tmp")));  // the link itself
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "pin-sessions")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "compare")));
}

TEST_F(Cleanup, PinAndClipboardFoldersAreWipedBeforeTheCapIsMeasured) {
    sparse(root / "clipboard" / "clipboard-1.png", 3000, kNow);
    file_at(root / "pin-snapshots" / "s.png", kNow);
    file_at(root / "pin-sessions" / "a" / "b.json", kNow);
    sparse(root / "thumbs" / "t.jpg", 900, kNow - kSec);
    // Measured before the wipe the total would be 3900 and t.jpg, the older file, would go first.
    // After the wipe only its 900 bytes remain, under the limit of 1000.
    auto r = run(1000);  // the clipboard's bytes would push the total over the cap
    EXPECT_FALSE(fs::exists(root / "clipboard"));
    EXPECT_FALSE(fs::exists(root / "pin-snapshots"));
    EXPECT_FALSE(fs::exists(root / "pin-sessions"));
    EXPECT_TRUE(fs::exists(root / "thumbs" / "t.jpg"));
    EXPECT_EQ(r.capped, 0u);
}

TEST_F(Cleanup, TwoGibCapDeletesOldestFirstStableForEqualTimes) {
    const std::uint64_t half = kCacheSizeLimit / 2;
    sparse(root / "thumbs" / "a", half, kNow - 10 * kSec);
    sparse(root / "compare" / "b", half, kNow - 20 * kSec);
    run();
    EXPECT_TRUE(fs::exists(root / "thumbs" / "a"));  // exactly at the cap: nothing goes
    EXPECT_TRUE(fs::exists(root / "compare" / "b"));

    sparse(root / "previews" / "c", 1, kNow);  // one byte over
    sparse(root / "dont-count-me", 5 * kCacheSizeLimit, 0);  // outside the caches: neither counted nor touched
    auto r = run();
    EXPECT_FALSE(fs::exists(root / "compare" / "b"));  // the oldest
    EXPECT_TRUE(fs::exists(root / "thumbs" / "a"));
    EXPECT_TRUE(fs::exists(root / "previews" / "c"));
    EXPECT_TRUE(fs::exists(root / "dont-count-me"));
    EXPECT_EQ(r.capped, 1u);
    // Deleting b takes the total from the cap plus one byte to a's half plus c's single byte, and
    // the cleanup stops there.
    EXPECT_EQ(r.cache_bytes_after, half + 1);
}

TEST_F(Cleanup, EqualTimesGoInTheOrderTheWalkMetThem) {
    sparse(root / "thumbs" / "x1", 400, kNow - 50 * kSec);
    sparse(root / "thumbs" / "x2", 400, kNow - 50 * kSec);
    // The walk meets entries in listing order, whatever the names.
    std::string first;
    // Nothing changes in the folder between this listing and the cleanup's walk, so both are
    // expected to meet the entries in the same order.
    for (const auto& e : fs::directory_iterator(root / "thumbs")) {
        first = e.path().filename().string();
        break;
    }
    // 800 bytes against 500: deleting one file leaves 400, so exactly one must go.
    auto r = run(500);
    EXPECT_EQ(r.capped, 1u);
    EXPECT_FALSE(fs::exists(root / "thumbs" / first));
    EXPECT_TRUE(fs::exists(root / "thumbs" / (first == "x1" ? "x2" : "x1")));
}

TEST_F(Cleanup, AFileThatCannotBeDeletedKeepsItsSizeInTheTotal) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes from read-only folders";
    sparse(root / "thumbs" / "locked" / "oldest", 400, kNow - 100 * kSec);
    sparse(root / "thumbs" / "x1", 400, kNow - 50 * kSec);
    sparse(root / "thumbs" / "x2", 400, kNow - 40 * kSec);
    // Read and execute still let the walk list and measure the file, but deleting an entry needs
    // write permission on its folder.
    fs::permissions(root / "thumbs" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // The total starts at 1200 and stays there when the oldest file cannot be deleted; x1 brings
    // it to 800 and x2 to 400. Had the failed file been subtracted, the cleanup would have stopped
    // after x1. The report counts only real deletions.
    auto r = run(500);
    // Write permission is given back at once, so that the folder's contents can be deleted again.
    fs::permissions(root / "thumbs" / "locked", fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(root / "thumbs" / "locked" / "oldest"));
    EXPECT_FALSE(fs::exists(root / "thumbs" / "x1"));
    EXPECT_FALSE(fs::exists(root / "thumbs" / "x2"));
    EXPECT_EQ(r.capped, 2u);
}

TEST(CleanupAtStart, UsesThisUsersCacheRootAndAppDataFolder) {
    const fs::path root = paths::resolve_cache_root();  // VISTELO_CACHE_DIR of the test run
    const fs::path data = *paths::app_data_dir();
    file_at(root / "thumbs" / "old.jpg", 0);
    // No clock can be passed in here, so a fresh file needs the real time rather than kNow.
    file_at(root / "thumbs" / "new.jpg", wall_clock_ns());
    file_at(root / "clipboard" / "clipboard-1.png", wall_clock_ns());
    file_at(root / "holiday.jpg", 0);  // the root may be a user's folder
    file_at(data / "state.tmp", wall_clock_ns());
    file_at(data / "state.json", 0, "{}");
    clean_cache_at_start();
    EXPECT_FALSE(fs::exists(root / "thumbs" / "old.jpg"));
    EXPECT_TRUE(fs::exists(root / "thumbs" / "new.jpg"));
    EXPECT_FALSE(fs::exists(root / "clipboard"));
    EXPECT_TRUE(fs::exists(root / "holiday.jpg"));
    EXPECT_FALSE(fs::exists(data / "state.tmp"));
    EXPECT_EQ(read_file(data / "state.json"), "{}");
}

// Returns the permission bits with setuid, setgid and sticky, leaving out the file type. lstat
// describes a link itself, not its target. If it fails, the test is marked failed and the result
// is 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// At start what an older run left open is closed: the app-data folder whole, and of a cache
// root named elsewhere only our own folders. A cache root others may write is left alone,
// and one line says so.
TEST(CleanupAtStart, ClosesWhatOlderRunsLeftOpenAndLeavesAnOpenCacheRootAlone) {
    const fs::path root = paths::resolve_cache_root();
    const fs::path data = *paths::app_data_dir();
    file_at(root / "thumbs" / "ab" / "t.jpg", wall_clock_ns());
    file_at(root / "holiday.jpg", wall_clock_ns());
    file_at(data / "webview" / "localstorage" / "app.sqlite3", wall_clock_ns());
    file_at(data / "history.json", wall_clock_ns(), "{}");
    // Modes are set explicitly so that the starting point does not depend on the umask of the test
    // run.
    for (const fs::path& p : {root / "thumbs", root / "thumbs" / "ab", data, data / "webview"}) ::chmod(p.c_str(), 0755);
    for (const fs::path& p : {root / "thumbs" / "ab" / "t.jpg", root / "holiday.jpg", data / "history.json"})
        ::chmod(p.c_str(), 0644);
    ::chmod(root.c_str(), 0755);

    ::testing::internal::CaptureStderr();
    clean_cache_at_start();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const fs::path& p : {root / "thumbs", root / "thumbs" / "ab", data, data / "webview"})
        EXPECT_EQ(mode_of(p), 0700u) << p;
    for (const fs::path& p : {root / "thumbs" / "ab" / "t.jpg", data / "webview" / "localstorage" / "app.sqlite3",
                              data / "history.json"})
        EXPECT_EQ(mode_of(p), 0600u) << p;
    // The root is readable but not writable by others, so it is used, yet its own mode and the
    // user's file in it stay as they were.
    EXPECT_EQ(mode_of(root), 0755u);
    EXPECT_EQ(mode_of(root / "holiday.jpg"), 0644u);

    // Old enough to be deleted by age, so its survival below shows that the cleanup skipped the
    // cache once the root became writable by all.
    file_at(root / "thumbs" / "old.jpg", 0);
    ::chmod(root.c_str(), 0777);
    ::testing::internal::CaptureStderr();
    clean_cache_at_start();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cache folder not used, so thumbnails are not kept and automation requests are refused: " +
                  root.string() + " can be written by other users\n");
    EXPECT_TRUE(fs::exists(root / "thumbs" / "old.jpg"));
    ::chmod(root.c_str(), 0755);
}

TEST_F(Cleanup, MissingRootIsNoError) {
    auto r = run();
    // The counters cannot go below zero, so a zero sum means that each one is zero.
    EXPECT_EQ(r.aged_out + r.temp_removed + r.capped, 0u);
    // The cleanup must not create the root just to look into it.
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace vistelo::app
