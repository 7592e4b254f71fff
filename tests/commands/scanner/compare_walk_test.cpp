/*
 * Runs the compare folder scan on real folders built for each test and checks which images it
 * returns, in what order and with what counts. The fixture's tree holds links that lead back into
 * it, so a scan that followed them freely could count images twice. Paths are compared relative to
 * the root. The tests that depend on permissions or on a changed root run the scan through a
 * helper that answers with text, and skip if it gives none.
 */
#include "src/commands/scanner/compare_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tests/commands/scanner/fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::scanner {
namespace {

using testing::make_file;
using testing::make_link;
using testing::TempDir;

// A tree with folders of mixed case, a dot folder, a name that sorts against its own folder,
// a link to a folder also reachable directly, a link to itself and a link to its parent.
class CompareTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Sizes run from 1 to 7 bytes and the times all differ, so sorting by size or by time has
        // no ties to settle.
        make_file(root / "a" / "img2.png", "xx", 1'700'000'500);
        make_file(root / "a" / "img10.png", "xxxxx", 1'700'000'100);
        make_file(root / "B" / "img1.png", "xxxx", 1'700'000'300);
        make_file(root / "sub" / "a.png", "xxx", 1'700'000'200);
        make_file(root / "sub.png", "xxxxxx", 1'700'000'400);
        make_file(root / "top.png", "x", 1'700'000'600);
        make_file(root / ".cache" / "skipped.png");
        // Lies beside the root, so it is reached only through the link up, as up/outside/o.png.
        make_file(dir / "outside" / "o.png", "xxxxxxx", 1'700'000'000);
        make_link(root / "B", root / "alias");
        make_link(".", root / "loop");
        make_link("..", root / "up");
    }

    std::vector<std::string> rels(const CompareFolderScan& scan) const {
        std::vector<std::string> out;
        const std::string prefix = root.string() + "/";
        for (const auto& e : scan.images) out.push_back(e.path.substr(prefix.size()));
        return out;
    }

    TempDir dir;
    // Must stay below dir, since members are built in this order and the path needs dir.
    std::filesystem::path root = dir / "tree";
};

struct OrderCase {
    const char* mode;
    std::vector<std::string> expected;
};

TEST_F(CompareTree, SortModesOrderRelativePaths) {
    // Natural order puts 2 before 10, name order does not, and both ignore case, so B falls
    // between a and sub. sub.png precedes sub/a.png because a dot sorts before a slash. Modified
    // is newest first, size is largest first.
    const OrderCase cases[] = {
        {"natural", {"a/img2.png", "a/img10.png", "B/img1.png", "sub.png", "sub/a.png", "top.png", "up/outside/o.png"}},
        {"name", {"a/img10.png", "a/img2.png", "B/img1.png", "sub.png", "sub/a.png", "top.png", "up/outside/o.png"}},
        {"modified", {"top.png", "a/img2.png", "sub.png", "B/img1.png", "sub/a.png", "a/img10.png", "up/outside/o.png"}},
        {"size", {"up/outside/o.png", "sub.png", "a/img10.png", "B/img1.png", "sub/a.png", "a/img2.png", "top.png"}},
    };
    for (const auto& c : cases) {
        const auto scan = scan_compare_folder(root, c.mode, true, std::nullopt);
        EXPECT_EQ(rels(scan), c.expected) << c.mode;
        EXPECT_EQ(scan.total_seen, 7u) << c.mode;
        EXPECT_FALSE(scan.truncated) << c.mode;
    }
}

TEST_F(CompareTree, LimitKeepsTheFirstImagesOfTheWalk) {
    // Walk order: a/img10, a/img2, B/img1, sub/a, sub.png, top.png, then the links.
    auto scan = scan_compare_folder(root, "natural", true, 3);
    EXPECT_EQ(rels(scan), (std::vector<std::string>{"a/img2.png", "a/img10.png", "B/img1.png"}));
    EXPECT_TRUE(scan.truncated);
    EXPECT_EQ(scan.total_seen, 7u);
    EXPECT_EQ(scan.limit, 3u);

    scan = scan_compare_folder(root, "natural", true, 6);
    EXPECT_EQ(rels(scan).back(), "top.png");
    EXPECT_TRUE(scan.truncated);
    EXPECT_FALSE(scan_compare_folder(root, "natural", true, 7).truncated);

    // 0 is a real limit, not the absence of one; the images are still counted.
    scan = scan_compare_folder(root, "natural", true, 0);
    EXPECT_TRUE(scan.images.empty());
    EXPECT_TRUE(scan.truncated);
    EXPECT_EQ(scan.total_seen, 7u);
}

TEST_F(CompareTree, WithoutRecursionOnlyTheTopFolderCounts) {
    const auto scan = scan_compare_folder(root, "natural", false, std::nullopt);
    EXPECT_EQ(rels(scan), (std::vector<std::string>{"sub.png", "top.png"}));
    EXPECT_EQ(scan.total_seen, 2u);
}

TEST_F(CompareTree, UnreadableSubFolderIsSkipped) {
    make_file(root / "locked" / "in.png");
    ::chmod((root / "locked").c_str(), 0);
    const auto answer = testing::run_with_permissions_enforced([&] {
        return std::to_string(scan_compare_folder(root, "natural", true, std::nullopt).total_seen);
    });
    ::chmod((root / "locked").c_str(), 0755);
    // The mode is restored before this early exit, so the temporary folder can be removed.
    if (!answer) GTEST_SKIP() << "cannot run without permission overrides here";
    EXPECT_EQ(*answer, "7");
}

TEST(CompareWalk, NotAFolderAnswersTheEmptyScan) {
    TempDir dir;
    make_file(dir / "file.png");
    for (const char* name : {"file.png", "missing"}) {
        EXPECT_EQ(json::write_compact(to_json(scan_compare_folder(dir / name, "natural", true, std::nullopt))),
                  R"({"images":[],"truncated":false,"total_seen":0,"limit":5000})")
            << name;
    }
}

TEST(CompareWalk, DefaultLimitCutsLargeFolders) {
    TempDir dir;
    make_file(dir / "f" / "seed.png");
    // The seed and 5999 hard links make 6000 names; names of one file count separately.
    for (int i = 0; i < 5999; ++i)
        std::filesystem::create_hard_link(dir / "f" / "seed.png", dir / "f" / ("img" + std::to_string(i) + ".png"));
    const auto scan = scan_compare_folder(dir / "f", "natural", false, std::nullopt);
    EXPECT_EQ(scan.images.size(), 5000u);
    EXPECT_EQ(scan.total_seen, 6000u);
    EXPECT_TRUE(scan.truncated);
    EXPECT_EQ(scan.limit, 5000u);
}

TEST(CompareWalk, LinkToTheRootIsWalkedOnce) {
    TempDir jail;
    make_file(jail / "a.png");
    make_file(jail / "top" / "b.png");
    make_link("/", jail / "top" / "root");
    // Inside the jail / holds a.png and top. The link leads to /, where a.png is new but top is
    // the folder the walk began in, so b.png is not listed twice.
    const auto answer = testing::run_chrooted(jail.path(), [] {
        std::string out;
        for (const auto& e : scan_compare_folder("/top", "natural", true, std::nullopt).images) out += e.path + ";";
        return out;
    });
    if (!answer) GTEST_SKIP() << "chroot is not allowed here";
    EXPECT_EQ(*answer, "/top/b.png;/top/root/a.png;");
}

}  // namespace
}  // namespace vistelo::scanner
