/*
 * Checks the flat folder listing against real files in a temporary folder: which files are
 * accepted, how each sort mode orders them, and what each record says. Most tests go through
 * scan_folder or its JSON form, while a few call the steps below it, list_folder_images,
 * build_image_entry and sort_image_paths, to change or omit files between steps. The JSON tests
 * hold the directly written text equal to the text of the record tree.
 */
#include "src/commands/scanner/folder_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tests/commands/scanner/fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::scanner {
namespace {

using testing::joined;
using testing::make_file;
using testing::make_link;
using testing::TempDir;

std::vector<std::string> names_of(const std::vector<ImageEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.filename);
    return out;
}

// Sizes and times are chosen so every mode gives a different order.
class SortedFolder : public ::testing::Test {
protected:
    // Both a1 and a01 have 5 bytes, so the size mode ties them just as the natural mode does. The
    // times are all different, 100 seconds apart, so the modified mode has no ties.
    void SetUp() override {
        make_file(dir / "img10.png", "xxxx", 1'700'000'300);
        make_file(dir / "img2.png", "xx", 1'700'000'100);
        make_file(dir / "B2.png", "xxx", 1'700'000'200);
        make_file(dir / "a1.png", "xxxxx", 1'700'000'000);
        make_file(dir / "a01.png", "xxxxx", 1'700'000'400);
    }
    TempDir dir;
};

struct SortCase {
    const char* mode;
    std::vector<std::string> expected;
};

TEST_F(SortedFolder, EachSortModeGivesItsOrder) {
    // a1 and a01 have equal natural keys, so their relative order is the listing's; every
    // mode that ties them must keep it. Ask the natural listing for that order first.
    const auto natural = names_of(scan_folder(dir.path(), "natural"));
    ASSERT_EQ(natural.size(), 5u);
    // B2 sorts before the lower-case names, which leaves the tied pair at positions 1 and 2 in
    // either order.
    const bool a1_first = natural[1] == "a1.png";
    const std::string first_a = a1_first ? "a1.png" : "a01.png";
    const std::string second_a = a1_first ? "a01.png" : "a1.png";
    EXPECT_EQ(natural, (std::vector<std::string>{"B2.png", first_a, second_a, "img2.png", "img10.png"}));

    // The name mode compares characters, so img10 comes before img2 and a01 before a1. Modified
    // puts the newest first and size the largest first. Mode names must match exactly: "Name",
    // "MODIFIED" and the empty text all fall back to natural order.
    const SortCase cases[] = {
        {"name", {"B2.png", "a01.png", "a1.png", "img10.png", "img2.png"}},
        {"modified", {"a01.png", "img10.png", "B2.png", "img2.png", "a1.png"}},
        {"size", {first_a, second_a, "img10.png", "B2.png", "img2.png"}},
        {"Name", natural},
        {"", natural},
        {"MODIFIED", natural},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(scan_folder(dir.path(), c.mode)), c.expected) << c.mode;
}

TEST_F(SortedFolder, ModifiedOrderUsesNanoseconds) {
    // This is the same second as a01.png, which has 0 nanoseconds. A comparison by whole seconds
    // would tie the two; the extra 500 nanoseconds must put img2.png in front.
    testing::set_mtime(dir / "img2.png", 1'700'000'400, 500);
    EXPECT_EQ(names_of(scan_folder(dir.path(), "modified")).front(), "img2.png");
}

TEST(SortImagePaths, UnreadableFilesSortLast) {
    TempDir dir;
    make_file(dir / "old.png", "x", 1'000'000'000);
    make_file(dir / "big.png", "xxxxxxxx", 1'000'000'100);
    // The missing file starts in front, so it has to be moved to pass. The file big.png is both
    // newer and larger than old.png, which is why the two modes expect the same order.
    std::vector<std::string> by_time = {joined(dir.path(), "gone.png"), joined(dir.path(), "old.png"),
                                        joined(dir.path(), "big.png")};
    std::vector<std::string> by_size = by_time;
    sort_image_paths(by_time, SortMode::Modified);
    EXPECT_EQ(by_time, (std::vector<std::string>{joined(dir.path(), "big.png"), joined(dir.path(), "old.png"),
                                                 joined(dir.path(), "gone.png")}));
    sort_image_paths(by_size, SortMode::Size);
    EXPECT_EQ(by_size, (std::vector<std::string>{joined(dir.path(), "big.png"), joined(dir.path(), "old.png"),
                                                 joined(dir.path(), "gone.png")}));
}

TEST(ScanFolder, ListsOnlySupportedVisibleImages) {
    TempDir dir;
    make_file(dir / "keep.jpg");
    make_file(dir / "UPPER.PNG");
    make_file(dir / ".hidden.png");
    make_file(dir / "~$lock.png");
    make_file(dir / "photo.png.part");
    make_file(dir / "draft.tmp");
    make_file(dir / "empty.png", "");
    make_file(dir / "notes.txt");
    make_file(dir / "noext");
    std::filesystem::create_directories(dir / "folder.png");
    make_file(dir / "sub" / "deeper.png");
    // Hidden names, the "~$" prefix, the .part and .tmp endings, empty files, other extensions and
    // a folder with an image's name are all left out, and sub is not entered. The extension
    // matches in either case. Upper-case U sorts before lower-case k.
    EXPECT_EQ(names_of(scan_folder(dir.path(), "natural")), (std::vector<std::string>{"UPPER.PNG", "keep.jpg"}));
}

TEST(ScanFolder, EmptyAnswersForFoldersWithoutImages) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    make_file(dir / "texts" / "a.txt");
    make_file(dir / "file.png");
    // A regular file or a missing path given as the folder answers an empty list, not an error.
    for (const char* p : {"empty", "texts", "file.png", "missing"}) {
        EXPECT_EQ(json::write_compact(scan_folder_json(joined(dir.path(), p), "natural")), "[]") << p;
    }
}

TEST(ScanFolder, RecordCarriesTheExactKeys) {
    TempDir dir;
    make_file(dir / "a.png", "12345", 1'700'000'000);
    const auto entries = scan_folder(dir.path(), "natural");
    ASSERT_EQ(entries.size(), 1u);
    const std::string path = joined(dir.path(), "a.png");
    const json::Value v = to_json(entries[0]);
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) keys.push_back(m.key);
    // The order of the keys is part of the check, since the vector compares position by position.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "filename", "file_size", "modified", "modified_unix_nanos",
                                              "content_signature", "is_symlink", "symlink_target_path"}));
    EXPECT_EQ(v.find("path")->as_string(), path);
    EXPECT_EQ(v.find("file_size")->as_uint(), 5u);
    // The nanosecond count is text, not a JSON number: 1'700'000'000 seconds followed by nine
    // zeros. The signature below repeats the same count after the path and the size of 5, so a
    // change to any of the three changes the signature.
    EXPECT_EQ(v.find("modified_unix_nanos")->as_string(), "1700000000000000000");
    EXPECT_EQ(v.find("content_signature")->as_string(), "file-id-v2:" + path + "::5:1700000000000000000:0:false");
    EXPECT_FALSE(v.find("is_symlink")->as_bool());
    EXPECT_TRUE(v.find("symlink_target_path")->is_null());
}

// The listing is written to text directly; it must read as the record tree would write.
TEST(ImageEntryText, MatchesTheWrittenRecord) {
    // The second row needs escaping for a quote, a backslash, a newline and a control byte, and
    // carries the largest 64-bit size. The third has a link target that is present but empty,
    // where the first has none.
    const std::vector<ImageEntry> cases = {
        {"/p/a.png", "a.png", 5, "2026-01-02 03:04:05", "1700000000000000000", "file-id-v2:/p/a.png::5:1:0:false",
         false, std::nullopt},
        {"/p/\"q\\\n\x01/é.png", "é.png", 18446744073709551615ull, "今天 10:00", "0", "sig", true,
         std::string("/t/\"target\".png")},
        {"", "", 0, "", "", "", false, std::string()},
    };
    for (const auto& e : cases) {
        std::string text;
        write_json(text, e);
        EXPECT_EQ(text, json::write_compact(to_json(e))) << e.path;
    }
}

TEST(ScanFolder, AnswerTextMatchesTheEntries) {
    TempDir dir;
    make_file(dir / "b.png", "12", 1'700'000'000);
    make_file(dir / "a.png", "1", 1'700'000'100);
    make_link(dir / "a.png", dir / "link.png");
    for (const char* mode : {"natural", "modified", "size"}) {
        json::Value tree = json::Value::array();
        // The expected tree is built from a separate scan, so both scans must see the same files
        // in the same order. The pretty form is compared too, because text written directly must
        // still be laid out like a tree.
        for (auto& e : scan_folder(dir.path(), mode)) tree.push(to_json(std::move(e)));
        EXPECT_EQ(json::write_compact(scan_folder_json(dir.path(), mode)), json::write_compact(tree)) << mode;
        EXPECT_EQ(json::write_pretty(scan_folder_json(dir.path(), mode)), json::write_pretty(tree)) << mode;
    }
}

TEST(ScanFolder, TimeBefore1970GivesZeroNanos) {
    TempDir dir;
    // One day before 1970 would be a negative count; the record answers "0" instead.
    make_file(dir / "old.png", "x", -86'400);
    const auto entries = scan_folder(dir.path(), "natural");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].modified_unix_nanos, "0");
}

TEST(ScanFolder, LinkToAnImageIsListedWithItsTarget) {
    TempDir dir;
    make_file(dir / "store" / "real.png", "1234567");
    make_link(dir / "store" / "real.png", dir / "list" / "link.png");
    make_link(dir / "store" / "missing.png", dir / "list" / "dangling.png");
    make_link(dir / "store", dir / "list" / "folder.png");
    // The targets live in store, outside the scanned folder, so real.png cannot appear by itself.
    // The link to a missing file and the link to a folder are dropped, though both have image
    // names.
    const auto entries = scan_folder(dir / "list", "natural");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].filename, "link.png");
    EXPECT_TRUE(entries[0].is_symlink);
    EXPECT_EQ(entries[0].file_size, 7u);
    // The expected target is resolved with realpath because the temporary folder's own path may
    // contain links. The returned buffer is allocated by realpath and must be freed.
    char* real = ::realpath((dir / "store" / "real.png").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(entries[0].symlink_target_path, std::string(real));
    std::free(real);
}

TEST(ScanFolder, LinkToAFolderIsListedAsThatFolder) {
    TempDir dir;
    make_file(dir / "real" / "a.png");
    make_link(dir / "real", dir / "alias");
    const auto entries = scan_folder(dir / "alias", "natural");
    ASSERT_EQ(entries.size(), 1u);
    // The path keeps the alias the caller gave and does not switch to the real folder.
    EXPECT_EQ(entries[0].path, joined(dir / "alias", "a.png"));
}

TEST(ScanFolder, PathsAreBytesAnsweredAsText) {
    TempDir dir;
    // The byte FF is never valid UTF-8. The folder must be opened by its raw bytes, while the
    // answered path shows EF BF BD, the replacement character, in its place. A file name that is
    // not UTF-8 is left out instead of being replaced.
    const std::string bad_folder = joined(dir.path(), "dir\xff");
    make_file(std::filesystem::path(bad_folder) / "a.png");
    make_file(std::filesystem::path(bad_folder) / "b\xfe.png");      // never listed: not UTF-8
    make_file(std::filesystem::path(bad_folder) / "back\\slash.png");  // an ordinary name
    const auto entries = scan_folder(bad_folder, "natural");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, joined(dir.path(), "dir\xef\xbf\xbd/a.png"));
    EXPECT_EQ(entries[1].filename, "back\\slash.png");
    EXPECT_EQ(entries[1].path, joined(dir.path(), "dir\xef\xbf\xbd/back\\slash.png"));
}

TEST(ScanFolder, FolderTextEndingInSlashGetsNoSecondSlash) {
    TempDir dir;
    make_file(dir / "a.png");
    const auto entries = scan_folder(dir.path().string() + "/", "natural");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, joined(dir.path(), "a.png"));
}

TEST(BuildImageEntry, FileGoneSinceListingIsDropped) {
    TempDir dir;
    make_file(dir / "a.png");
    make_file(dir / "b.png");
    // One file is removed and the other cut to 0 bytes after listing, so both paths are stale when
    // the entries are built. Both must give none, so the test does not depend on the order of the
    // paths.
    auto paths = list_folder_images(dir.path());
    ASSERT_EQ(paths.size(), 2u);
    std::filesystem::remove(dir / "a.png");
    std::filesystem::resize_file(dir / "b.png", 0);
    EXPECT_FALSE(build_image_entry(paths[0]));
    EXPECT_FALSE(build_image_entry(paths[1]));
}

TEST(ScanFolder, UnreadableFolderAnswersEmpty) {
    TempDir dir;
    make_file(dir / "locked" / "a.png");
    ::chmod((dir / "locked").c_str(), 0);
    // The scan runs without root's overrides, since root could otherwise read a folder with mode
    // 0.
    const auto answer = testing::run_with_permissions_enforced(
        [&] { return json::write_compact(scan_folder_json(dir / "locked", "natural")); });
    ::chmod((dir / "locked").c_str(), 0755);
    // The mode is restored before this return, so a skipped test leaves no locked folder behind.
    if (!answer) GTEST_SKIP() << "cannot run without permission overrides here";
    EXPECT_EQ(*answer, "[]");
}

}  // namespace
}  // namespace vistelo::scanner
