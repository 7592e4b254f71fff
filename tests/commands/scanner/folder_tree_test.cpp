/*
 * Checks the one-level folder tree listing and the lookup of a parent folder. The tree tests build
 * real folders, scan them and compare either short text rows or the exact compact JSON. Unlike a
 * listing that answers empty on failure, this scan returns an error text, so the tests look at the
 * result before they use its entries. The parent lookup is checked as plain text work on a table
 * of paths.
 */
#include "src/commands/scanner/folder_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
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

// One line per entry: "D B +" is a folder B marked as having images, and "F apple.jpg 1" is a file
// of 1 byte. Folder sizes are left out of the row.
std::vector<std::string> rows(const std::vector<TreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back((e.is_folder ? "D " : "F ") + e.name + (e.has_images ? " +" : "") +
                      (e.is_folder ? "" : " " + std::to_string(e.file_size)));
    return out;
}

TEST(ScanTreeChildren, FoldersFirstThenImagesEachByLowerCasedName) {
    TempDir dir;
    make_file(dir / "B" / "x.png");
    make_file(dir / "a" / "deep" / "y.png");  // images only further down: no mark
    make_file(dir / "c" / "notes.txt");
    std::filesystem::create_directories(dir / ".git");
    make_file(dir / "Zebra.png", "12");
    make_file(dir / "apple.jpg", "1");
    make_file(dir / ".photo.png");
    make_file(dir / "empty.png", "");
    make_file(dir / "readme.md");
    make_link(dir / "B", dir / "linked");
    make_link(dir / "Zebra.png", dir / "link.png");
    make_link(dir / "gone.png", dir / "broken.png");
    const auto entries = scan_tree_children(dir.path());
    ASSERT_TRUE(entries) << entries.error();
    // Hidden folders are listed but hidden images are not. Links count as what they point to, so
    // linked is a folder with images and link.png has the 2 bytes of Zebra.png, while the broken
    // link is dropped. Lower-casing places B between a and c, and Zebra after link.
    EXPECT_EQ(rows(*entries), (std::vector<std::string>{"D .git", "D a", "D B +", "D c", "D linked +", "F apple.jpg 1",
                                                        "F link.png 2", "F Zebra.png 2"}));
    EXPECT_EQ((*entries)[0].path, joined(dir.path(), ".git"));
}

TEST(ScanTreeChildren, NamesCompareByUnicodeLowerCase) {
    TempDir dir;
    // By raw bytes the upper-case E acute of upper_z (C3 89) sorts before the lower-case one
    // of lower_a (C3 A9); lower-cased, lower_a comes first.
    const std::string upper_z = "\xc3\x89" "z";
    // The literal is split because a hex escape takes every hex digit that follows, so an a
    // written directly after A9 would become part of the escape.
    const std::string lower_a = "\xc3\xa9" "a";
    std::filesystem::create_directories(dir / upper_z);
    std::filesystem::create_directories(dir / lower_a);
    std::filesystem::create_directories(dir / "zoo");
    const auto entries = scan_tree_children(dir.path());
    ASSERT_TRUE(entries);
    // The folder zoo comes first because z is 7A, below the lead byte C3 of the other two.
    EXPECT_EQ(rows(*entries), (std::vector<std::string>{"D zoo", "D " + lower_a, "D " + upper_z}));
}

TEST(ScanTreeChildren, EmptyAndImagelessFoldersAnswerEmpty) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty");
    make_file(dir / "texts" / "a.txt");
    for (const char* name : {"empty", "texts"}) {
        const auto answer = scan_tree_children_json(dir / name);
        // A folder with nothing to show is a success with an empty list, so the answer must hold a
        // value.
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(json::write_compact(*answer), "[]") << name;
    }
}

TEST(ScanTreeChildren, RecordIsCompactWithItsKeysInOrder) {
    TempDir dir;
    make_file(dir / "s" / "a.png", "abc");
    const auto answer = scan_tree_children_json(dir / "s");
    ASSERT_TRUE(answer);
    // A file record still carries has_images, always false here, and its size is the 3 bytes of
    // "abc".
    EXPECT_EQ(json::write_compact(*answer), R"([{"entry_type":"file","path":")" + joined(dir / "s", "a.png") +
                                                R"(","name":"a.png","has_images":false,"file_size":3}])");
}

TEST(ScanTreeChildren, ErrorsNameKindAndStep) {
    TempDir dir;
    make_file(dir / "file.png");
    // A missing path gets the kind not_found. A path that exists but is a file gets a plain text
    // without kind or step. A path that runs through a file fails with system error 20 and gets
    // the general kind scan_failed.
    auto answer = scan_tree_children(dir / "missing");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "not_found: metadata: No such file or directory (os error 2)");
    answer = scan_tree_children(dir / "file.png");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Not a directory");
    answer = scan_tree_children(joined(dir.path(), "file.png/below"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "scan_failed: metadata: Not a directory (os error 20)");
}

TEST(ScanTreeChildren, RefusedListings) {
    TempDir dir;
    make_file(dir / "top" / "locked" / "a.png");
    make_file(dir / "top" / "open" / "b.png");
    ::chmod((dir / "top" / "locked").c_str(), 0);
    const auto answer = testing::run_with_permissions_enforced([&] {
        // Scanning the locked folder itself is an error, but scanning its parent succeeds and
        // lists it with has_images false. The child can return only one string, so the two
        // outcomes are joined with a bar.
        const auto locked = scan_tree_children(dir / "top" / "locked");
        const auto top = scan_tree_children(dir / "top");
        return (locked ? std::string("ok") : locked.error()) + "|" +
               (top ? json::write_compact(*scan_tree_children_json(dir / "top")) : top.error());
    });
    ::chmod((dir / "top" / "locked").c_str(), 0755);
    if (!answer) GTEST_SKIP() << "cannot run without permission overrides here";
    const std::string top = dir.path().string() + "/top/";
    EXPECT_EQ(*answer, "permission_denied: read_dir: Permission denied (os error 13)|"
                       R"([{"entry_type":"folder","path":")" + top + R"(locked","name":"locked","has_images":false,)"
                       R"("file_size":0},{"entry_type":"folder","path":")" + top +
                       R"(open","name":"open","has_images":true,"file_size":0}])");
}

TEST(ScanTreeChildren, NamesThatAreNotUtf8AreAnsweredLossily) {
    TempDir dir;
    std::filesystem::create_directories(dir / "f\xff");
    const auto entries = scan_tree_children(dir.path());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    // The invalid byte FF becomes the replacement character EF BF BD in both name and path, so the
    // answered path no longer has the bytes of the folder on disk.
    EXPECT_EQ((*entries)[0].name, "f\xef\xbf\xbd");
    EXPECT_EQ((*entries)[0].path, joined(dir.path(), "f\xef\xbf\xbd"));
}

TEST(GetParentFolder, TakesTheTextApart) {
    // Trailing slashes, doubled slashes and a final "." are ignored, but ".." counts as a name, so
    // "/Photos/.." gives "/Photos". A single relative name has the empty text as parent, which
    // differs from the none given for a root or for empty input.
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"/Photos/2024", "/Photos"},
        {"/Photos", "/"},
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"", std::nullopt},
        {"/Photos/2024/", "/Photos"},
        {"/Photos//2024", "/Photos"},
        {"photos", ""},
        {"photos/2024", "photos"},
        {"/Photos/..", "/Photos"},
        {"/Photos/2024/.", "/Photos"},
        {"/back\\slash/x", "/back\\slash"},
        {"/bad\xff/x", "/bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_parent_folder(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vistelo::scanner
