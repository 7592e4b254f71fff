/*
 * Tests how paths from outside are sorted into folders, images and rejects, and how images are
 * listed from several folders under one shared limit. Each test builds a small tree in its own
 * temporary directory and compares complete results, so order and repeats count as well as
 * content. Two checks go through the JSON forms to fix the shape of empty answers.
 */
#include "src/commands/external_input/external_input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tests/commands/scanner/fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::external_input {
namespace {

using testing::joined;
using testing::make_file;
using testing::make_link;
using testing::TempDir;

TEST(ClassifyExternalPaths, SortsEachPathOnItsOwn) {
    TempDir dir;
    make_file(dir / "a.png");
    make_file(dir / ".hidden.png");
    make_file(dir / "empty.png", "");
    make_file(dir / "notes.txt");
    // Being a directory decides before the extension does, so this must be answered as a folder.
    make_file(dir / "photo.jpg" / "inside.png");  // a folder named like an image
    // Links are sorted by what they point to: this one counts as a folder, the next as an image.
    make_link(dir / "photo.jpg", dir / "linked");
    make_link(dir / "a.png", dir / "link.png");

    const struct {
        const char* name;
        const char* expected;  // "F" folder, "I" image, "R" rejected
    } cases[] = {
        {"a.png", "I"},      {"link.png", "I"},   {"photo.jpg", "F"},  {"linked", "F"},
        {".hidden.png", "R"}, {"empty.png", "R"}, {"notes.txt", "R"},  {"missing.png", "R"},
    };
    std::vector<std::string> inputs;
    std::vector<std::string> folders, images;
    std::uint64_t rejected = 0;
    // The expected lists are filled in input order, so the comparison also proves that the answer
    // keeps that order within each group. Four of the eight paths are rejected.
    for (const auto& c : cases) {
        const std::string p = joined(dir.path(), c.name);
        inputs.push_back(p);
        if (c.expected == std::string("F")) folders.push_back(p);
        else if (c.expected == std::string("I")) images.push_back(p);
        else ++rejected;
    }
    const auto got = classify_external_paths(inputs);
    EXPECT_EQ(got.folders, folders);
    EXPECT_EQ(got.images, images);
    EXPECT_EQ(got.rejected_count, rejected);
}

TEST(ClassifyExternalPaths, AnswersEachPathInItsOneStoredForm) {
    TempDir dir;
    make_file(dir / "names" / "x.png");
    const std::string names = joined(dir.path(), "names");
    // Three spellings that must be reduced to plain paths: a trailing "/." and "/" are dropped,
    // and "names/../names/./x.png" becomes "names/x.png". The two folder spellings end up equal
    // and both stay in the answer.
    const auto got = classify_external_paths({names + "/.", names + "/", names + "/../names/./x.png"});
    EXPECT_EQ(got.folders, (std::vector<std::string>{names, names}));
    EXPECT_EQ(got.images, (std::vector<std::string>{names + "/x.png"}));
}

TEST(ClassifyExternalPaths, KeepsRepeatsAndAnswersTheEmptyRecord) {
    TempDir dir;
    make_file(dir / "a.png");
    const std::string a = joined(dir.path(), "a.png");
    EXPECT_EQ(classify_external_paths({a, a}).images, (std::vector<std::string>{a, a}));
    EXPECT_EQ(json::write_compact(to_json(classify_external_paths({}))),
              R"({"folders":[],"images":[],"rejected_count":0})");
}

// Five images in one folder, ten in the other, and a single image beside them that can be passed
// where a folder is expected.
class TwoFolders : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 5; ++i) make_file(dir / "five" / ("f" + std::to_string(i) + ".png"));
        for (int i = 1; i <= 10; ++i) make_file(dir / "ten" / ("t" + std::to_string(i) + ".png"));
        make_file(dir / "file.png");
    }
    std::string five() const { return (dir / "five").string(); }
    std::string ten() const { return (dir / "ten").string(); }
    TempDir dir;
};

// The limit is a total, not a share for each folder: 9 takes all 5 from the first and leaves 4 for
// the second. Plain text order would put t10 right after t1, so expecting t1 to t4 also requires
// numbers in names to be ordered by value.
TEST_F(TwoFolders, LimitSpansFoldersInOrder) {
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i) expected.push_back(joined(dir / "five", "f" + std::to_string(i) + ".png"));
    for (int i = 1; i <= 4; ++i) expected.push_back(joined(dir / "ten", "t" + std::to_string(i) + ".png"));
    EXPECT_EQ(list_images_in_folders({five(), ten()}, 9), expected);
}

TEST_F(TwoFolders, EdgesOfTheLimitAndOfTheInputs) {
    EXPECT_EQ(json::write_compact(list_images_in_folders_json({five(), ten()}, 0)), "[]");
    // A file and a missing path given as folders add nothing and do not stop the listing, so the 5
    // images of the last folder still arrive.
    EXPECT_EQ(list_images_in_folders({(dir / "file.png").string(), (dir / "missing").string(), five()}, 100).size(),
              5u);
    // A folder given twice is listed twice, 5 + 5, with no removal of duplicates.
    EXPECT_EQ(list_images_in_folders({five(), five()}, 100).size(), 10u);
    EXPECT_EQ(list_images_in_folders({five(), ten()}, 100).size(), 15u);
}

}  // namespace
}  // namespace vistelo::external_input
