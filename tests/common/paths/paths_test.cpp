/*
 * Exercises the path helpers against a real file system: building names, choosing the data, cache,
 * temp and runtime folders from the environment, creating private folders, and reading and
 * replacing files. Most tests work in a TempDir of their own and change the environment or the
 * umask through scope objects that put the old state back. Because both are shared by the whole
 * process, those scopes must be as short as the cases they serve. Rows that need a file of another
 * user run only as root, as chown requires it.
 */
#include "common/paths/paths.hpp"
#include "common/paths/runtime_dir.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace paths = vistelo::paths;
using vistelo::testing::read_file;
using vistelo::testing::TempDir;
using vistelo::testing::write_file;

namespace {

// Sets or unsets environment variables for one scope and restores the previous values.
class EnvOverride {
public:
    // The old value is copied before the change, since the pointer from getenv may stop being
    // valid once the variable is set. Returning the object lets several variables be set in one
    // statement.
    EnvOverride& set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        apply(name, value);
        return *this;
    }
    ~EnvOverride() {
        // Restoring goes backwards so that a variable set twice ends at its first value: with 1
        // replaced by 2 and then 3, the saved values are 1 and 2, and undoing 2 before 1 leaves 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->name, it->value);
    }

private:
    // Only the pointer to the name is kept, so the name must outlive the override. An empty value
    // here means the variable was unset, which is not the same as set to an empty string.
    struct Saved { const char* name; std::optional<std::string> value; };
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::vector<Saved> saved_;
};

// lstat reports a link itself and not its target. The mask keeps the permission bits with setuid,
// setgid and sticky, and removes the file type.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A directory is listed in no fixed order, so the names are sorted to allow a comparison with a
// literal list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// umask is process-wide; tests that check modes pin it for their duration.
class UmaskScope {
public:
    // umask can only be read by setting it; the call returns the previous mask, which the
    // destructor puts back.
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(OsErrorText, SystemMessageThenNumber) {
    // The number in the text is the errno value itself, and a number the system does not know
    // still gives a usable line.
    EXPECT_EQ(paths::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(paths::os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(paths::os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(Join, ExactlyOneSlashBetweenFolderAndName) {
    // Surplus slashes are dropped on either side of the seam, while slashes inside the name stay.
    // An empty folder adds none, so the result remains relative.
    struct Case { std::string folder; std::string name; std::string joined; };
    const Case cases[] = {
        {"", "state.json", "state.json"},
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"/a//", "b", "/a/b"},
        {"/", "b", "/b"},
        {"rel", "b", "rel/b"},
        {"/a", "/b", "/a/b"},  // a name never escapes the folder by being absolute
        {"/a", "b/c", "/a/b/c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::join(c.folder, c.name).string(), c.joined) << c.folder << " + " << c.name;
}

// The work is done on the text, and the folders named here need not exist. "../names/./x.png" from
// /home/u/names goes up to /home/u, down to names again and drops the dot. Going above / stays at
// /, an empty path stays empty, and a base is used only for a relative path.
TEST(AbsoluteNormal, OneFormForEveryWayOfNamingAPath) {
    struct Case { std::string given; std::string base; std::string normal; };
    const Case cases[] = {
        {"./x.png", "/home/u/names", "/home/u/names/x.png"},
        {".", "/home/u/names", "/home/u/names"},
        {"./", "/home/u/names/", "/home/u/names"},
        {"../names/./x.png", "/home/u/names", "/home/u/names/x.png"},
        {"sub//x.png", "/a", "/a/sub/x.png"},
        {"/a/b/../c/", "/ignored", "/a/c"},
        {"/a/./b/.", "", "/a/b"},
        {"/..", "", "/"},
        {"../../../..", "/a", "/"},
        {"/", "", "/"},
        {"//a//b", "", "/a/b"},
        {"", "/a", ""},
        {"x/../y.png", "rel", "y.png"},  // no absolute base to take it from
        {"a b/ü.png", "/d", "/d/a b/ü.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::absolute_normal(c.given, c.base), c.normal) << c.given << " from " << c.base;
}

// The text after the last dot of the file name is replaced: x.ack.json loses .json and gains
// .ack.tmp, giving x.ack.ack.tmp. A leading dot, as in .hidden, belongs to the name and starts no
// extension, so there the new one is appended.
TEST(TempPathFor, ReplacesOnlyTheLastExtension) {
    struct Case { std::string target; std::string ext; std::string temp; };
    const Case cases[] = {
        {"/d/state.json", "tmp", "/d/state.tmp"},
        {"/d/a.b.json", "tmp", "/d/a.b.tmp"},
        {"/d/notes", "tmp", "/d/notes.tmp"},
        {"/d/.hidden", "tmp", "/d/.hidden.tmp"},
        {"/d/name.", "tmp", "/d/name.tmp"},
        {"/d/x.ack.json", "ack.tmp", "/d/x.ack.ack.tmp"},
        {"/d/..x", "tmp", "/d/..tmp"},
        {"/d.dir/file", "tmp", "/d.dir/file.tmp"},  // a dot in the folder is not an extension
        {"state.json", "tmp", "state.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::temp_path_for(c.target, c.ext).string(), c.temp) << c.target;
}

TEST(AppDataDir, LocalFolderThenHomeFallbackFollowingTheXdgRule) {
    TempDir tmp;
    // The folder is only named and not created, so the check after the loop can tell whether
    // resolving a path made anything.
    const std::string home = (tmp / "home").string();
    struct Case {
        std::optional<std::string> xdg_data;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/data", home, "/data/vistelo"},
        {"/data/", home, "/data/vistelo"},
        {std::nullopt, home, home + "/.local/share/vistelo"},
        {"", home, home + "/.local/share/vistelo"},           // empty: ignored
        {"relative/data", home, home + "/.local/share/vistelo"},  // relative: ignored
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each row's variables are restored before the next row
        // is set up.
        EnvOverride env;
        env.set("XDG_DATA_HOME", c.xdg_data).set("HOME", c.home);
        EXPECT_EQ(paths::app_data_dir(), fs::path(c.expected)) << c.xdg_data.value_or("<unset>");
        EXPECT_EQ(paths::app_data_path("state.json"), fs::path(c.expected + "/state.json"));
    }
    EXPECT_FALSE(fs::exists(tmp / "home")) << "resolving must create nothing";
}

// The home folder in the passwd entry depends on who runs the test, so only the fixed end of the
// path is checked.
TEST(AppDataDir, WithoutHomeVariableUsesThePasswdEntry) {
    EnvOverride env;
    env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    const auto dir = paths::app_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_EQ(dir->filename(), "vistelo");
    EXPECT_EQ(dir->parent_path().filename(), "share");
}

TEST(CacheRoot, EnvironmentValueOnlyWhenAbsoluteUtf8) {
    // root is the expected folder and from_env tells whether the variable supplied it. A rejected
    // value silently leads to the default, so from_env is the only sign of which way was taken.
    struct Case {
        std::optional<std::string> value;
        std::string root;
        bool from_env;
    };
    const Case cases[] = {
        {"/srv/cache", "/srv/cache", true},
        {"/does/not/exist", "/does/not/exist", true},       // used as given, created later
        {"/srv/cache ", "/srv/cache ", true},               // not trimmed
        {"/srv/caf\xC3\xA9", "/srv/caf\xC3\xA9", true},
        {std::nullopt, "/data/vistelo", false},
        {"", "/data/vistelo", false},                       // would wipe the working folder
        {"cache", "/data/vistelo", false},
        {" /srv/cache", "/data/vistelo", false},            // leading blank makes it relative
        {"./cache", "/data/vistelo", false},
        {"/srv/\xFF\xFE", "/data/vistelo", false},          // not UTF-8
        {"/srv/\xED\xA0\x80", "/data/vistelo", false},      // encoded surrogate
    };
    for (const auto& c : cases) {
        EnvOverride env;
        env.set("XDG_DATA_HOME", "/data").set("VISTELO_CACHE_DIR", c.value);
        const auto info = paths::resolve_cache_root_info();
        EXPECT_EQ(info.root, fs::path(c.root)) << c.value.value_or("<unset>");
        EXPECT_EQ(info.from_env, c.from_env) << c.value.value_or("<unset>");
        // The short form must agree with the detailed one for accepted and rejected values alike.
        EXPECT_EQ(paths::resolve_cache_root(), info.root);
    }
    EXPECT_FALSE(fs::exists("/does/not/exist"));
}

// With no override the cache shares the data folder, also when that folder comes from HOME and not
// from XDG_DATA_HOME.
TEST(CacheRoot, DefaultEqualsTheAppDataFolder) {
    TempDir tmp;
    EnvOverride env;
    env.set("VISTELO_CACHE_DIR", std::nullopt)
        .set("XDG_DATA_HOME", std::nullopt)
        .set("HOME", (tmp / "home").string());
    EXPECT_EQ(paths::resolve_cache_root(), paths::app_data_dir().value());
}

TEST(AppDataDir, UserWithoutAnyHomeFallsBackToRoamingAndTempFolders) {
    // Only a uid without a passwd entry and without HOME has no local folder; the check
    // runs in a child that drops to such a uid.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a uid without a home";
    constexpr uid_t kUid = 54321;
    if (::getpwuid(kUid)) GTEST_SKIP() << "uid " << kUid << " has a passwd entry here";
    // Giving up root with setuid cannot be undone, so it happens in a forked child and the test
    // process keeps its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("VISTELO_CACHE_DIR");
        ::setenv("XDG_CONFIG_HOME", "/roaming", 1);
        ::setenv("TMPDIR", "/scratch", 1);
        // Exit code 10 stands for a failed switch of user. The failure bits below add up to 7 at
        // most, so the two cannot be confused.
        if (::setuid(kUid) != 0) ::_exit(10);
        // Each check owns one bit, so a single exit status tells which of them failed: 5 would
        // mean the first and the last. The child leaves through _exit, which keeps it from running
        // the rest of the tests or the parent's exit handlers.
        int failures = 0;
        if (paths::app_data_dir() != fs::path("/roaming/vistelo")) failures |= 1;
        const auto cache = paths::resolve_cache_root_info();
        if (cache.root != fs::path("/scratch/vistelo-54321") || cache.from_env) failures |= 2;
        ::unsetenv("XDG_CONFIG_HOME");
        // With the roaming folder gone as well, no source is left and the function has to return
        // nothing instead of making up a path.
        if (paths::app_data_dir().has_value()) failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: roaming folder, 2: temp cache root, 4: no folder";
}

TEST(SystemTempDir, AbsoluteTmpdirElseTmp) {
    // A relative or empty TMPDIR counts as unset, because it would make the temp folder depend on
    // the working directory.
    struct Case { std::optional<std::string> value; std::string expected; };
    const Case cases[] = {
        {"/var/tmp", "/var/tmp"},
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"tmp", "/tmp"},
    };
    for (const auto& c : cases) {
        EnvOverride env;
        env.set("TMPDIR", c.value);
        EXPECT_EQ(paths::system_temp_dir(), fs::path(c.expected));
    }
}

// Points TMPDIR at a fresh folder for each test, so the per-user folder is built there and not in
// the real temp folder. Members are destroyed in reverse order: env_ restores the variable before
// tmp_ goes away.
class UserTempDir : public ::testing::Test {
protected:
    void SetUp() override { env_.set("TMPDIR", tmp_.path().string()); }
    fs::path expected() const { return tmp_ / ("vistelo-" + std::to_string(::geteuid())); }

    TempDir tmp_;
    EnvOverride env_;
};

TEST_F(UserTempDir, CreatedPrivateWhateverTheUmask) {
    // The mask 0277 is the telling one: a folder made with 0700 under it would end up as 0500,
    // without the owner's write bit. The mode therefore cannot be left to creation alone.
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
        UmaskScope umask(mask);
        // Each mask needs a folder that is really created anew, as an existing one would only be
        // checked and tightened.
        fs::remove_all(expected());
        const auto dir = paths::user_temp_dir();
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(*dir, expected());
        EXPECT_TRUE(fs::is_directory(*dir));
        EXPECT_EQ(mode_of(*dir), 0700u) << "umask " << std::oct << mask;
        // A second call reuses the folder and keeps what is inside.
        write_file(*dir / "keep", "x");
        ASSERT_TRUE(paths::user_temp_dir().has_value());
        EXPECT_EQ(read_file(*dir / "keep"), "x");
    }
}

// A folder that already belongs to the user is repaired, not refused: 0777 becomes 0700.
TEST_F(UserTempDir, OwnFolderLeftOpenIsTightened) {
    fs::create_directory(expected());
    ::chmod(expected().c_str(), 0777);
    ASSERT_TRUE(paths::user_temp_dir().has_value());
    EXPECT_EQ(mode_of(expected()), 0700u);
}

// The name is judged without following a link, so a link to a proper folder gives the same ENOTDIR
// as a plain file. Neither is removed or replaced.
TEST_F(UserTempDir, SymlinkOrFileInItsPlaceIsRefused) {
    const fs::path elsewhere = tmp_ / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, expected());
    auto dir = paths::user_temp_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), paths::os_error_text(ENOTDIR));
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target must not be touched";
    EXPECT_TRUE(fs::is_symlink(expected()));

    // remove deletes the link and not the folder it points to, which frees the name for the second
    // half.
    fs::remove(expected());
    write_file(expected(), "not a folder");
    dir = paths::user_temp_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), paths::os_error_text(ENOTDIR));
    EXPECT_EQ(read_file(expected()), "not a folder");
}

TEST_F(UserTempDir, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by someone else";
    fs::create_directory(expected());
    // 65534 serves simply as an id other than root's. The 0777 set afterwards would let anyone use
    // the folder, yet ownership alone must lead to a refusal.
    ASSERT_EQ(::chown(expected().c_str(), 65534, 65534), 0);
    ::chmod(expected().c_str(), 0777);
    const auto dir = paths::user_temp_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), paths::os_error_text(EACCES));
    EXPECT_EQ(mode_of(expected()), 0777u) << "someone else's folder must not be changed";
}

// Folders as another user or a careless umask may leave them where the runtime folder is looked for.
enum class Made { Missing, Private, Open, Link, File, Theirs };

// Puts one of these at where, or nothing at all for Missing. Modes are set with chmod after
// creation, so they are exact under whatever umask is in force.
void make(Made kind, const fs::path& where) {
    switch (kind) {
        case Made::Missing: return;
        case Made::Private: fs::create_directory(where); ::chmod(where.c_str(), 0700); return;
        case Made::Open: fs::create_directory(where); ::chmod(where.c_str(), 0777); return;
        case Made::File: write_file(where, "x"); return;
        case Made::Link: {
            // The target sits next to the link and is private itself, so being a link is the only
            // ground for refusing it.
            const fs::path target = where.native() + "-target";
            fs::create_directory(target);
            ::chmod(target.c_str(), 0700);
            fs::create_directory_symlink(target, where);
            return;
        }
        case Made::Theirs:
            fs::create_directory(where);
            ::chmod(where.c_str(), 0777);
            // In this helper a failed ASSERT only leaves make; the calling test goes on and
            // records the failure.
            ASSERT_EQ(::chown(where.c_str(), 65534, 65534), 0);
            return;
    }
}

TEST(RuntimeDir, OnlyAPrivateFolderOfTheUsersOwnIsTaken) {
    struct Case {
        const char* name;
        Made made;
        // The expected sentence without its start: the folder's path and a space are put in front
        // of it before the comparison.
        const char* problem;  // empty: taken
    };
    const Case cases[] = {
        {"private", Made::Private, ""},
        {"open to all", Made::Open, "has mode 0777, not 0700"},
        {"a link to a private folder", Made::Link, "is a link"},
        {"a file", Made::File, "is not a folder"},
        {"missing", Made::Missing, "does not exist"},
        {"another user's", Made::Theirs, "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.made == Made::Theirs && ::geteuid() != 0) continue;  // chown needs root
        TempDir tmp;
        const fs::path dir = tmp / "run";
        make(c.made, dir);
        const std::string want = c.problem[0] == '\0' ? "" : dir.string() + " " + c.problem;
        // No problem is returned as an empty optional, which value_or turns into the empty text
        // that stands for a folder that is taken.
        EXPECT_EQ(paths::private_folder_problem(dir, paths::PrivateRule::mode_0700).value_or(""), want);
    }
}

TEST(RuntimeDir, XdgThenTheStandardFolderThenTheTempFolder) {
    enum class Want { Xdg, Standard, Temp, None };
    // Each row says what stands at the three places and which one wins. The places are tried from
    // XDG_RUNTIME_DIR to the standard folder to the temp folder, and an unsuitable one is passed
    // over, not repaired. Only the temp folder is created when it is missing.
    struct Case {
        const char* name;
        std::optional<Made> xdg;  // none: XDG_RUNTIME_DIR unset
        Made standard, temp;
        Want want;
        std::vector<std::string> reasons;  // in the error line when none is taken
    };
    const std::vector<Case> cases = {
        {"XDG_RUNTIME_DIR first", Made::Private, Made::Private, Made::Missing, Want::Xdg, {}},
        {"without it the standard folder", std::nullopt, Made::Private, Made::Missing, Want::Standard, {}},
        {"an open XDG_RUNTIME_DIR is passed over", Made::Open, Made::Private, Made::Missing, Want::Standard, {}},
        {"no standard folder: the temp folder, made", std::nullopt, Made::Missing, Made::Missing, Want::Temp, {}},
        {"a linked standard folder is passed over", std::nullopt, Made::Link, Made::Missing, Want::Temp, {}},
        {"a linked temp folder", std::nullopt, Made::Missing, Made::Link, Want::None,
         {"/user-run does not exist", "/vistelo-" + std::to_string(::geteuid()) + " is a link"}},
        {"another user made the temp folder", Made::Open, Made::Missing, Made::Theirs, Want::None,
         {"/xdg has mode 0777, not 0700", "/user-run does not exist",
          "/vistelo-" + std::to_string(::geteuid()) + " belongs to another user"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.temp == Made::Theirs && ::geteuid() != 0) continue;
        TempDir tmp;
        // All three candidates live under one TempDir. The parent of the temp folder is created so
        // that it exists even in rows where the folder itself is missing.
        const fs::path xdg = tmp / "xdg", standard = tmp / "user-run", temp_parent = tmp / "tmp";
        fs::create_directory(temp_parent);
        const fs::path temp = temp_parent / ("vistelo-" + std::to_string(::geteuid()));
        if (c.xdg) make(*c.xdg, xdg);
        make(c.standard, standard);
        make(c.temp, temp);
        EnvOverride env;
        // All three variables are set for each row, so the real runtime folders of the machine
        // running the test cannot decide the result.
        env.set("XDG_RUNTIME_DIR", c.xdg ? std::optional<std::string>(xdg.native()) : std::nullopt)
            .set(paths::kTestUserRuntimeDirVar, standard.native())
            .set("TMPDIR", temp_parent.native());
        const auto dir = paths::runtime_dir();
        switch (c.want) {
            case Want::Xdg: EXPECT_EQ(dir.value_or(""), xdg); break;
            case Want::Standard: EXPECT_EQ(dir.value_or(""), standard); break;
            case Want::Temp:
                EXPECT_EQ(dir.value_or(""), temp);
                EXPECT_EQ(mode_of(temp), 0700u);
                break;
            case Want::None:
                // When nothing is taken, the error must be one line that names the reason for each
                // candidate listed in the row. It is searched for parts, so the wording between
                // them is left open.
                ASSERT_FALSE(dir.has_value()) << *dir;
                EXPECT_EQ(dir.error().find('\n'), std::string::npos);
                for (const auto& reason : c.reasons) EXPECT_NE(dir.error().find(reason), std::string::npos) << dir.error();
                break;
        }
    }
}

TEST(EnsureDir, CreatesTheMissingChainAndAcceptsExistingFolders) {
    TempDir tmp;
    // An empty path names nothing to create and counts as success.
    EXPECT_TRUE(paths::ensure_dir("").has_value());
    const fs::path deep = tmp / "a" / "b" / "c";
    ASSERT_TRUE(paths::ensure_dir(deep).has_value());
    EXPECT_TRUE(fs::is_directory(deep));
    write_file(deep / "inside", "kept");
    ASSERT_TRUE(paths::ensure_dir(deep).has_value());
    // A trailing slash must not be taken for one more folder without a name.
    ASSERT_TRUE(paths::ensure_dir(tmp.path().string() + "/a/b/c/").has_value());
    EXPECT_EQ(read_file(deep / "inside"), "kept");
    // A symlink to a folder is a folder.
    fs::create_directory_symlink(deep, tmp / "link");
    EXPECT_TRUE(paths::ensure_dir(tmp / "link").has_value());
}

TEST(EnsureDir, AFileInThePathFailsWithTheSystemText) {
    TempDir tmp;
    write_file(tmp / "file", "data");
    // A file where the last folder should be gives EEXIST; a file higher up gives ENOTDIR, however
    // many folders were to follow below it.
    struct Case { fs::path dir; int err; };
    const Case cases[] = {
        {tmp / "file", EEXIST},
        {tmp / "file" / "sub", ENOTDIR},
        {tmp / "file" / "sub" / "deeper", ENOTDIR},
    };
    for (const auto& c : cases) {
        const auto made = paths::ensure_dir(c.dir);
        ASSERT_FALSE(made.has_value()) << c.dir;
        EXPECT_EQ(made.error(), paths::os_error_text(c.err)) << c.dir;
    }
    EXPECT_EQ(read_file(tmp / "file"), "data");
}

// What the programs keep is the user's alone: every folder made on the way is private.
TEST(EnsureDir, FoldersItCreatesArePrivate) {
    TempDir tmp;
    // An ordinary mkdir with 0777 would leave 0755 under this mask, so 0700 in the checks shows
    // that the private mode was asked for explicitly.
    UmaskScope umask(022);
    ASSERT_TRUE(paths::ensure_dir(tmp / "a" / "b").has_value());
    // The second chain is made by the writer and not by ensure_dir directly, and it must come out
    // just as private.
    ASSERT_TRUE(paths::write_file_atomic(tmp / "c" / "d" / "state.json", "{}").has_value());
    for (const char* folder : {"a", "a/b", "c", "c/d"}) EXPECT_EQ(mode_of(tmp / folder), 0700u) << folder;
    EXPECT_EQ(mode_of(tmp / "c" / "d" / "state.json"), 0600u);
}

TEST(EnsureDir, ModeAppliesToEveryFolderItCreates) {
    TempDir tmp;
    UmaskScope umask(022);
    // The folder that exists beforehand keeps its 0755; only new and newer, which the call
    // creates, get the mode passed in.
    fs::create_directory(tmp / "old");
    ::chmod((tmp / "old").c_str(), 0755);
    ASSERT_TRUE(paths::ensure_dir_mode(tmp / "old" / "new" / "newer", 0700).has_value());
    EXPECT_EQ(mode_of(tmp / "old"), 0755u);
    EXPECT_EQ(mode_of(tmp / "old" / "new"), 0700u);
    EXPECT_EQ(mode_of(tmp / "old" / "new" / "newer"), 0700u);
}

TEST(WriteFileAtomic, WritesNewAndReplacedFilesLeavingNoTemp) {
    TempDir tmp;
    UmaskScope umask(022);
    const fs::path target = tmp / "state.json";
    // The same sequence runs with and without fsync: a new file, a replacement, then empty
    // content. Syncing may change durability but not the content, the mode or the names left
    // behind.
    for (bool fsync : {false, true}) {
        fs::remove(target);
        paths::AtomicWriteOptions options;
        options.fsync = fsync;
        ASSERT_TRUE(paths::write_file_atomic(target, "first", options).has_value());
        EXPECT_EQ(read_file(target), "first");
        EXPECT_EQ(mode_of(target), 0600u);
        // The explicit length of 6 keeps the NUL in the middle, where a plain literal would stop
        // after three characters. Content is bytes, not a C string.
        const std::string second("sec\0nd", 6);
        ASSERT_TRUE(paths::write_file_atomic(target, second, options).has_value());
        EXPECT_EQ(read_file(target), second);
        ASSERT_TRUE(paths::write_file_atomic(target, "", options).has_value());
        EXPECT_EQ(read_file(target), "");
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
    }
}

TEST(WriteFileAtomic, LargeContentArrivesWhole) {
    TempDir tmp;
    // The odd 7 bytes keep the size from being a multiple of any common block size.
    std::string big(5 * 1024 * 1024 + 7, '\0');
    // i * 131 alone repeats every 256 bytes, so a lost or doubled 4096-byte block could pass
    // unnoticed. Adding i / 4099 shifts the pattern as the file goes on.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4099);
    ASSERT_TRUE(paths::write_file_atomic(tmp / "big.bin", big).has_value());
    EXPECT_EQ(read_file(tmp / "big.bin"), big);
}

TEST(WriteFileAtomic, ModeOptionAndUmaskShapeNewFiles) {
    TempDir tmp;
    // A mode given in the options is still cut by the umask: 0666 under 002 becomes 0664. Without
    // one the file is 0600, which neither 022 nor 077 changes.
    struct Case { std::optional<mode_t> mode; mode_t mask; mode_t expected; };
    const Case cases[] = {
        {std::nullopt, 022, 0600},
        {std::nullopt, 077, 0600},
        {0600, 022, 0600},
        {0666, 002, 0664},
    };
    int i = 0;
    // The umask scope and the file name are new for each row, so no row sees a file or a mask left
    // by the one before.
    for (const auto& c : cases) {
        UmaskScope umask(c.mask);
        const fs::path target = tmp / ("f" + std::to_string(i++));
        paths::AtomicWriteOptions options;
        options.mode = c.mode;
        ASSERT_TRUE(paths::write_file_atomic(target, "x", options).has_value());
        EXPECT_EQ(mode_of(target), c.expected) << target;
    }
}

TEST(WriteFileAtomic, CreatesTheParentChain) {
    TempDir tmp;
    const fs::path target = tmp / "a" / "b" / "c" / "thumb.png";
    ASSERT_TRUE(paths::write_file_atomic(target, "png").has_value());
    EXPECT_EQ(read_file(target), "png");
    // Only the target may be left in the new folder, so the temp file made beside it was renamed
    // and not copied.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"thumb.png"});
}

TEST(WriteFileAtomic, ParentThatIsAFileFailsBeforeWriting) {
    TempDir tmp;
    write_file(tmp / "blocker", "mine");
    const auto written = paths::write_file_atomic(tmp / "blocker" / "state.json", "x");
    ASSERT_FALSE(written.has_value());
    // The error is the one ensure_dir gives for a file at the folder's place, so it comes from
    // preparing the parent and not from opening the temp file.
    EXPECT_EQ(written.error(), paths::os_error_text(EEXIST));
    EXPECT_EQ(read_file(tmp / "blocker"), "mine");
}

TEST(WriteFileAtomic, TargetThatIsAFolderFailsAndLeavesNoTemp) {
    TempDir tmp;
    const fs::path target = tmp / "state.json";
    fs::create_directory(target);
    write_file(target / "inside", "kept");
    const auto written = paths::write_file_atomic(target, "x");
    ASSERT_FALSE(written.has_value());
    // The content is written before the rename onto a folder can fail, so the writer has to remove
    // its temp file on this path too.
    EXPECT_EQ(written.error(), paths::os_error_text(EISDIR));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
    EXPECT_EQ(read_file(target / "inside"), "kept");
}

TEST(WriteFileAtomic, FileOfTheTempNameIsNeverTouched) {
    TempDir tmp;
    const fs::path target = tmp / "photo.jpg";
    // photo.tmp is exactly the name temp_path_for derives from photo.jpg, so a writer using that
    // name directly would hit this file.
    const fs::path decoy = tmp / "photo.tmp";
    const fs::path pointee = tmp / "precious.txt";
    write_file(pointee, "precious");
    // The user's own file of that name, and a link that would redirect a truncating open.
    for (bool as_link : {false, true}) {
        fs::remove(decoy);
        if (as_link)
            fs::create_symlink(pointee, decoy);
        else
            write_file(decoy, "user data");
        ASSERT_TRUE(paths::write_file_atomic(target, "new image").has_value());
        EXPECT_EQ(read_file(target), "new image");
        // The decoy must remain what it was, a link or a plain file. Reading through it then shows
        // that its content, or that of the file it points to, is unchanged.
        EXPECT_EQ(fs::is_symlink(decoy), as_link);
        EXPECT_EQ(read_file(decoy), as_link ? "precious" : "user data");
        EXPECT_EQ(read_file(pointee), "precious");
        EXPECT_EQ(names_in(tmp.path()),
                  (std::vector<std::string>{"photo.jpg", "photo.tmp", "precious.txt"}));
    }
}

TEST(WriteFileAtomic, FailedWriteKeepsTheOldContentAndRemovesTheTemp) {
    TempDir tmp;
    const fs::path target = tmp / "state.json";
    write_file(target, "old content");
    // A file-size limit makes the kernel cut the write short and then refuse it (EFBIG).
    struct rlimit old_limit {};
    // The limit holds for the whole process, so the old one is fetched first and put back right
    // after the write.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The default action of SIGXFSZ ends the process. Ignored, the signal leaves write to fail
    // with EFBIG, which is the error to be tested.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, because it can be raised again up to the unchanged hard
    // limit without special rights.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Of the 1000 bytes the first 100 fit and the next write fails, so the temp file really has
    // partial content at the moment of the error.
    const auto written = paths::write_file_atomic(target, std::string(1000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    // The checks begin only after the limit and the handler are back, since a failed ASSERT
    // returns at once and would leave both in place for later tests.
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), paths::os_error_text(EFBIG));
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, KeepModeCopiesModeAndOwnerOfTheReplacedFile) {
    TempDir tmp;
    UmaskScope umask(022);
    paths::AtomicWriteOptions keep;
    keep.keep_mode = true;
    // With umask 022 a fresh file would be 0600 by default, so 0755 and 0640 can only come from
    // the replaced file, and 0600 shows that nothing is added.
    for (mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}}) {
        const fs::path target = tmp / "image.png";
        write_file(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(paths::write_file_atomic(target, "new", keep).has_value());
        EXPECT_EQ(mode_of(target), mode);
        EXPECT_EQ(read_file(target), "new");
    }
    // Without an old file the usual default applies; without keep_mode the old mode is dropped.
    ASSERT_TRUE(paths::write_file_atomic(tmp / "fresh.png", "x", keep).has_value());
    EXPECT_EQ(mode_of(tmp / "fresh.png"), 0600u);
    ASSERT_TRUE(paths::write_file_atomic(tmp / "image.png", "x").has_value());
    EXPECT_EQ(mode_of(tmp / "image.png"), 0600u);

    // Replacing by rename gives a new inode that belongs to the writer, so the old owner and group
    // have to be set on it explicitly, and only root may do that.
    if (::geteuid() == 0) {
        const fs::path owned = tmp / "owned.png";
        write_file(owned, "old");
        ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(paths::write_file_atomic(owned, "new", keep).has_value());
        struct stat st {};
        ASSERT_EQ(::stat(owned.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST(WriteFileAtomic, ConcurrentWritersOfOneTargetNeverMix) {
    TempDir tmp;
    const fs::path target = tmp / "state.json";
    constexpr int kThreads = 8;
    constexpr int kWrites = 40;
    std::vector<std::string> contents;
    // Each thread has its own letter and its own length, from 4096 to 4103 bytes. A mixture of two
    // writers or a cut file therefore equals none of the contents.
    for (int t = 0; t < kThreads; ++t) contents.push_back(std::string(4096 + t, 'a' + t));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Threads share one process id, so the id alone cannot keep the temp names of these 320 writes
    // apart.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i)
                if (!paths::write_file_atomic(target, contents[t])) ++failures;
        });
    for (auto& th : threads) th.join();
    // Losing the race for the target is no error: every single write has to succeed, and the last
    // rename decides what remains.
    EXPECT_EQ(failures.load(), 0);
    const std::string final = read_file(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, ClashNameIsUniqueAndKeepsTheTempExtension) {
    TempDir tmp;
    const fs::path target = tmp / "x.ack.json";
    write_file(tmp / "x.ack.ack.tmp", "decoy");
    // Watch which names the writer creates: the clash name must still end in the temp
    // extension, so sweeps of leftover temp files find it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the decoy is written, so that file is not reported. IN_CREATE also
    // leaves out the final rename, which counts as a move, so only the temp file is seen.
    ASSERT_GE(::inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE), 0);
    paths::AtomicWriteOptions options;
    options.temp_extension = "ack.tmp";
    ASSERT_TRUE(paths::write_file_atomic(target, "ack", options).has_value());
    std::vector<std::string> created;
    // The kernel fills the buffer with inotify_event records, which are read in place and so need
    // their alignment.
    alignas(inotify_event) char buffer[4096];
    // All events are already queued when the writer returns. The descriptor does not block, so the
    // loop ends when read returns -1 on an empty queue.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t off = 0; off < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
            if (event->len) created.emplace_back(event->name);
            // A record is a fixed header followed by len bytes of name, padded with NULs. Stepping
            // by the header size alone would land inside the name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    ASSERT_EQ(created.size(), 1u);
    // The name is built from the target's stem, the process id, a dash, a part that is not checked
    // here, and the temp extension.
    const std::string prefix = "x.ack." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(created[0].rfind(prefix, 0), 0u) << created[0];
    EXPECT_TRUE(created[0].ends_with(".ack.tmp")) << created[0];
    EXPECT_EQ(read_file(target), "ack");
    EXPECT_EQ(read_file(tmp / "x.ack.ack.tmp"), "decoy");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"x.ack.ack.tmp", "x.ack.json"}));
}

TEST(ReadFile, WholeFileOrTheSystemError) {
    TempDir tmp;
    // The text holds a NUL and a byte that is not UTF-8, and both must survive reading. The length
    // is passed because the literal would end at the NUL.
    write_file(tmp / "f", std::string("a\0b\xFF", 4));
    EXPECT_EQ(paths::read_file(tmp / "f"), std::string("a\0b\xFF", 4));
    write_file(tmp / "empty", "");
    EXPECT_EQ(paths::read_file(tmp / "empty"), "");
    const auto missing = paths::read_file(tmp / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), paths::os_error_text(ENOENT));
    // Opening a folder for reading succeeds on Linux and only the read reports EISDIR, so errors
    // after the open must be passed on as well.
    const auto folder = paths::read_file(tmp.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), paths::os_error_text(EISDIR));
}

// Inputs from outside: nothing but a plain file is read, a FIFO never blocks the caller and
// a device or an oversized file is never read to the end.
TEST(ReadRegularFile, OnlyPlainFilesUpToTheLimit) {
    TempDir tmp;
    write_file(tmp / "f", "12345678");
    // Nothing ever opens this FIFO for writing, so an ordinary open for reading would wait forever
    // and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(tmp / "fifo", tmp / "to-fifo");
    std::filesystem::create_symlink(tmp / "f", tmp / "to-f");
    // The limit is inclusive: the 8 bytes of f pass with 8 and give EFBIG with 7. Links are
    // followed here, so to-f is read while to-fifo is refused for what it points to.
    const struct {
        std::filesystem::path file;
        std::size_t limit;
        std::optional<std::string> text;
        int error;
    } cases[] = {
        {tmp / "f", 8, "12345678", 0},
        {tmp / "to-f", 100, "12345678", 0},
        {tmp / "f", 7, std::nullopt, EFBIG},
        {tmp / "fifo", 100, std::nullopt, EINVAL},
        {tmp / "to-fifo", 100, std::nullopt, EINVAL},
        {"/dev/zero", 100, std::nullopt, EINVAL},
        {tmp.path(), 100, std::nullopt, EISDIR},
        {tmp / "missing", 100, std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        const auto got = paths::read_regular_file(c.file, c.limit);
        if (c.text) EXPECT_EQ(got, *c.text) << c.file;
        else EXPECT_EQ(got, std::unexpected(paths::os_error_text(c.error))) << c.file;
    }
}

// Files that steer the programs: only the user's own regular file is read; a link at the name
// is refused, never followed, and a FIFO never blocks the caller.
TEST(ReadOwnRegularFile, OnlyTheUsersOwnPlainFiles) {
    TempDir tmp;
    write_file(tmp / "f", "12345678");
    write_file(tmp / "theirs", "fake");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    fs::create_symlink(tmp / "f", tmp / "to-f");
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root can give a file away; without that right the row for theirs is skipped further
        // down.
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), 54321, 54321), 0);
    }
    // In contrast to read_regular_file, a link is refused with ELOOP even though it points to a
    // file of the user's own. Another user's file gives EACCES, also to root, who could read it.
    const struct {
        fs::path file;
        std::optional<std::string> text;
        int error;
        bool needs_root;
    } cases[] = {
        {tmp / "f", "12345678", 0, false},
        {tmp / "to-f", std::nullopt, ELOOP, false},
        {tmp / "fifo", std::nullopt, EINVAL, false},
        {tmp.path(), std::nullopt, EISDIR, false},
        {tmp / "missing", std::nullopt, ENOENT, false},
        {tmp / "theirs", std::nullopt, EACCES, true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !root) continue;
        const auto got = paths::read_own_regular_file(c.file, 100);
        if (c.text) EXPECT_EQ(got, *c.text) << c.file;
        else EXPECT_EQ(got, std::unexpected(paths::os_error_text(c.error))) << c.file;
    }
    // The size limit applies here too: 8 bytes do not fit into 7.
    EXPECT_EQ(paths::read_own_regular_file(tmp / "f", 7), std::unexpected(paths::os_error_text(EFBIG)));
}

// A cache folder is used only when it is the user's own, no one else can write it and it is
// no link. A link in place of a folder below the root is replaced, never followed; anything
// else is refused with its reason ("@" stands for the root) and left as it was.
TEST(PrivateDir, OnlyTheUsersOwnClosedFoldersAreUsed) {
    const bool is_root = ::geteuid() == 0;
    using Plant = std::function<void(const fs::path& root, const fs::path& elsewhere)>;
    // Returns a step that replaces root/rel by a link to elsewhere. rel is captured by value,
    // because the step runs long after this call has returned.
    const auto link_at = [](std::string rel) {
        return Plant([rel](const fs::path& root, const fs::path& elsewhere) {
            fs::remove_all(root / rel);
            fs::create_directory_symlink(elsewhere, root / rel);
        });
    };
    // Returns a step that makes the folder with an exact mode and owner. chmod comes after
    // creation so the umask cannot alter the mode; the default owner is the current user, for whom
    // chown changes nothing and needs no special right.
    const auto folder_with = [](std::string rel, mode_t mode, uid_t owner = ::geteuid()) {
        return Plant([=](const fs::path& root, const fs::path&) {
            fs::create_directories(root / rel);
            ASSERT_EQ(::chmod((root / rel).c_str(), mode), 0);
            ASSERT_EQ(::chown((root / rel).c_str(), owner, owner), 0);
        });
    };
    // plant prepares the root before the call, sub is the folder asked for below it, and create
    // says whether missing folders may be made. The root is held to stricter terms than what lies
    // below: a link there is refused, not replaced.
    const struct Case {
        const char* name;
        Plant plant;
        std::string_view sub;
        bool create;
        std::string error;  // empty: the folder is used
        bool needs_root = false;
    } cases[] = {
        {"missing folders are made", [](const fs::path& r, const fs::path&) { fs::remove(r); },
         "automation-requests/handoffs", true, ""},
        {"own folder others may read", folder_with("", 0755), "thumbs", true, ""},
        {"root others may write", folder_with("", 0777), "", true, "@ can be written by other users"},
        {"root its group may write", folder_with("", 0770), "thumbs", true, "@ can be written by other users"},
        {"root of another user", folder_with("", 0755, 54321), "", true, "@ belongs to another user", true},
        {"root is a link", [](const fs::path& r, const fs::path& e) { fs::remove(r); fs::create_directory_symlink(e, r); },
         "thumbs", true, "@ is a link"},
        {"root is a file", [](const fs::path& r, const fs::path&) { fs::remove(r); write_file(r, "x"); }, "", true,
         "@ is not a folder"},
        {"sub-folder is a link", link_at("thumbs"), "thumbs", true, ""},
        {"middle folder is a link", link_at("automation-requests"), "automation-requests/handoffs", true, ""},
        {"a reader takes a link away and makes nothing", link_at("thumbs"), "thumbs", false, "@/thumbs does not exist"},
        {"sub-folder is a file", [](const fs::path& r, const fs::path&) { write_file(r / "thumbs", "x"); }, "thumbs",
         true, "@/thumbs is not a folder"},
        {"sub-folder others may write", folder_with("clipboard", 0777), "clipboard", true,
         "@/clipboard can be written by other users"},
        {"sub-folder of another user", folder_with("a/b", 0700, 54321), "a/b/c", true, "@/a/b belongs to another user",
         true},
        {"missing and not made", [](const fs::path&, const fs::path&) {}, "thumbs", false, "@/thumbs does not exist"},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !is_root) continue;
        SCOPED_TRACE(c.name);
        TempDir tmp;
        UmaskScope umask(022);
        const fs::path root = tmp / "cache";
        const fs::path elsewhere = tmp / "notes";
        fs::create_directory(root);
        fs::create_directory(elsewhere);
        // The keep file marks the folder that the planted links point to, so anything added or
        // removed through a link shows in its listing.
        write_file(elsewhere / "keep", "mine");
        c.plant(root, elsewhere);
        // Taken after planting, this is the state private_dir finds. If the row removed the root,
        // lstat fails and the zeros stay; that row asks for a sub-folder, so they are not used.
        struct stat before {};
        ::lstat(root.c_str(), &before);

        const auto got = paths::private_dir(root, c.sub, c.create);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, paths::join(root, c.sub));
            EXPECT_FALSE(fs::is_symlink(*got));
            EXPECT_TRUE(fs::is_directory(*got));
            if (c.create) {
                // Asking for the root itself leaves its mode as found, whereas a folder below it
                // must end up as 0700.
                EXPECT_EQ(mode_of(*got), c.sub.empty() ? (before.st_mode & 07777) : 0700u);
            }
        } else {
            std::string want = c.error;
            // The root has a different path for each row, so "@/thumbs does not exist" gets it
            // filled in only now.
            if (want.starts_with("@")) want.replace(0, 1, root.string());
            EXPECT_EQ(got, std::unexpected(want));
            EXPECT_EQ(mode_of(root), before.st_mode & 07777) << "a refused folder is left as it was";
        }
        if (!c.create) {
            // exists follows links, and elsewhere is there, so a link left in place would count as
            // existing. Its absence shows that it was removed and nothing was made instead.
            EXPECT_FALSE(fs::exists(paths::join(root, c.sub)));
        }
        EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"keep"}) << "nothing is made through a link";
    }
}

// Closing up what an older run left open: the user's own folders and files under the root,
// never a link's target, never another user's file.
TEST(MakeTreePrivate, DropsGroupAndOtherBitsOfOwnEntries) {
    // Each entry stands for one rule, and the umask of 022 makes the plain files start as 0644, so
    // there are group and other bits to drop.
    TempDir tmp;
    UmaskScope umask(022);
    const fs::path root = tmp / "data";
    fs::create_directories(root / "thumbs" / "ab");
    write_file(root / "state.json", "{}");
    write_file(root / "thumbs" / "ab" / "t.jpg", "jpg");
    write_file(root / "tool", "#!");
    ::chmod((root / "tool").c_str(), 0755);
    write_file(tmp / "outside", "mine");
    ::chmod((tmp / "outside").c_str(), 0644);
    fs::create_symlink(tmp / "outside", root / "link");
    fs::create_directory(tmp / "shared");
    ::chmod((tmp / "shared").c_str(), 0755);
    fs::create_directory_symlink(tmp / "shared", root / "folder-link");
    // A FIFO in the tree must not stop the walk: opening it the ordinary way to change its mode
    // would wait for a writer.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    const bool is_root = ::geteuid() == 0;
    if (is_root) {
        write_file(root / "theirs", "x");
        ::chmod((root / "theirs").c_str(), 0644);
        ASSERT_EQ(::chown((root / "theirs").c_str(), 54321, 54321), 0);
    }
    // Set last, once all entries exist, so the folders are known to be open just before the call.
    for (const char* folder : {"", "thumbs", "thumbs/ab"}) ::chmod((root / folder).c_str(), 0755);

    paths::make_tree_private(root);
    for (const char* folder : {"", "thumbs", "thumbs/ab"}) EXPECT_EQ(mode_of(root / folder), 0700u) << folder;
    EXPECT_EQ(mode_of(root / "state.json"), 0600u);
    EXPECT_EQ(mode_of(root / "thumbs" / "ab" / "t.jpg"), 0600u);
    // Only the bits of group and others go: 0755 becomes 0700, so the tool can still be run by its
    // owner.
    EXPECT_EQ(mode_of(root / "tool"), 0700u);
    // Both link targets lie outside the root and keep their modes, which shows that neither kind
    // of link was followed.
    EXPECT_EQ(mode_of(tmp / "outside"), 0644u);
    EXPECT_EQ(mode_of(tmp / "shared"), 0755u);
    if (is_root) {
        EXPECT_EQ(mode_of(root / "theirs"), 0644u);
    }
}

TEST(WriteAll, PipeGetsEveryByteAcrossShortWritesOrTheErrno) {
    // More than a pipe holds, so the writer sees short writes while the reader drains.
    std::string bytes(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 4096 of the reader's buffer,
    // so a lost or doubled chunk changes the result.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    // The reader has to run at the same time: with nobody draining the pipe, write_all would block
    // as soon as it is full.
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(paths::write_all(fds[1], bytes), 0);
    ::close(fds[1]);
    // The reader stops only when read returns 0, which needs the write end to be closed first.
    // Joining before that would wait forever.
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, bytes);

    // The descriptor is closed by now, so the write fails. The errno comes back as the return
    // value, where 0 means success.
    EXPECT_EQ(paths::write_all(fds[1], "x"), EBADF);
    EXPECT_EQ(paths::write_all(fds[1], ""), 0);  // nothing to write touches no descriptor
}

TEST(SendAll, AGonePeerIsEpipeNotASignal) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The first message fits into the socket's buffer, so it succeeds while the peer is open even
    // though nobody reads it.
    EXPECT_EQ(paths::send_all(sv[0], "hello"), 0);
    ::close(sv[1]);
    // SIGPIPE stays at its default here: the process would die if send_all raised it.
    EXPECT_EQ(paths::send_all(sv[0], std::string(1 << 20, 'x')), EPIPE);
    ::close(sv[0]);
}
