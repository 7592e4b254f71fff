/*
 * Covers the files behind a pin: PNG snapshots saved from data URLs, their deletion, and the
 * deletion of session records. Ids are reduced to harmless characters before they become file
 * names, and an id with nothing left is refused or ignored. Deletion takes a full path, so those
 * tests put files next to, behind and inside the allowed folders and look at which survive. All of
 * it runs on real files under the cache root.
 */
#include "src/commands/pin/pin_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/commands/pin/pin_ids.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::pin {
namespace {

namespace fs = std::filesystem;

TEST(PinSnapshotBase64, RefusalsNameFaultCodeAndOffset) {
    struct Case {
        const char* text;
        const char* error;  // empty: decodes
    };
    const Case cases[] = {
        {"QQ==", ""},
        {"", ""},
        {"QQ", "Invalid padding."},
        {"QQ=", "Invalid padding."},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"Q", "Invalid input length."},
        {"Q===", "Invalid symbol 61, offset 1."},
        {"QUJD\nREVG", "Invalid symbol 10, offset 4."},
        {"QQ==QQ==", "Invalid symbol 61, offset 2."},
        {"QU-D", "Invalid symbol 45, offset 2."},
    };
    // Offsets count from zero and symbols are given as byte values. In "QR==" the R stands for 17,
    // binary 010001, whose low four bits belong to no output byte and must be zero, hence symbol
    // 82 at offset 1. Padding is required, may stand only at the end, and the URL alphabet's "-"
    // is refused.
    for (const auto& c : cases) {
        auto decoded = text::base64_decode_checked(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(decoded) << c.text << ": " << decoded.error();
        } else {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
    EXPECT_EQ(*text::base64_decode_checked("QQ=="), "A");
}

TEST(PinSnapshotFiles, SaveWritesTheDecodedBytes) {
    const fs::path folder = paths::join(paths::resolve_cache_root(), "pin-snapshots");
    // The space and the slash are dropped, so "pin 1/2" and "pin12" share one file; that is why
    // the second save below replaces the first.
    auto saved = save_pin_snapshot("pin 1/2", "data:image/png;base64,QUJD");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::path(*saved), folder / "pin12.png");
    EXPECT_EQ(testing::read_file(*saved), "ABC") << "not a PNG, stored all the same";
    ASSERT_TRUE(save_pin_snapshot("pin12", "data:image/png;base64,"));
    EXPECT_EQ(testing::read_file(*saved), "") << "a second save replaces the first";
    EXPECT_EQ(save_pin_snapshot("../", "data:image/png;base64,QQ==").error(), "Invalid pin id");
    // Both arguments are bad here, and the id's error wins: it is checked before the URL.
    EXPECT_EQ(save_pin_snapshot("", "nonsense").error(), "Invalid pin id");
    EXPECT_EQ(save_pin_snapshot("p", "DATA:image/png;base64,QQ==").error(), "Pin snapshot must be a PNG data URL");
    EXPECT_EQ(save_pin_snapshot("p", "data:image/jpeg;base64,QQ==").error(), "Pin snapshot must be a PNG data URL");
    EXPECT_EQ(save_pin_snapshot("p", "data:image/png;base64,QR==").error(), "Invalid last symbol 82, offset 1.");
    // The payload is decoded before anything is written, so a refused one leaves no file.
    EXPECT_FALSE(fs::exists(folder / "p.png"));
}

TEST(PinSnapshotFiles, DeleteRemovesOnlyFilesInsideTheTwoFolders) {
    const fs::path root = paths::resolve_cache_root();
    const fs::path snaps = root / "pin-snapshots", clip = root / "clipboard";
    fs::create_directories(snaps / "empty-sub");
    fs::create_directories(root / "pin-snapshots-old");
    fs::create_directories(clip);
    testing::TempDir user;
    const fs::path user_file = user / "keep.txt";
    testing::write_file(user_file, "mine");
    testing::write_file(root / "state.json", "{}");
    testing::write_file(root / "pin-snapshots-old" / "x.png", "old");
    fs::create_symlink(user_file, snaps / "link.png");

    const struct {
        fs::path path;
        fs::path survivor;
    } kept[] = {
        {snaps / ".." / "state.json", root / "state.json"},
        {snaps, snaps},
        {root / "pin-snapshots-old" / "x.png", root / "pin-snapshots-old" / "x.png"},
        {snaps / "link.png", user_file},
        {snaps / "empty-sub", snaps / "empty-sub"},
        {snaps / "gone" / ".." / ".." / "state.json", root / "state.json"},
    };
    // The paths climb out with "..", name the folder itself or a subfolder, or use a sibling whose
    // name merely begins the same, which a plain text prefix test would accept. For the link only
    // its target is checked, as that is the user's file.
    for (const auto& k : kept) {
        delete_pin_snapshot(k.path.string());
        EXPECT_TRUE(fs::exists(k.survivor)) << k.path;
    }
    EXPECT_EQ(testing::read_file(user_file), "mine");

    auto saved = save_pin_snapshot("s1", "data:image/png;base64,QQ==");
    ASSERT_TRUE(saved);
    delete_pin_snapshot(*saved);
    EXPECT_FALSE(fs::exists(*saved));
    delete_pin_snapshot(*saved);  // a second time: nothing, no error
    testing::write_file(clip / "clipboard-1.png", "png");
    delete_pin_snapshot((clip / "clipboard-1.png").string());
    EXPECT_FALSE(fs::exists(clip / "clipboard-1.png"));
}

// A link in place of either folder leads nowhere: what lies behind it is not removed.
TEST(PinSnapshotFiles, DeleteFollowsNoLinkInPlaceOfItsFolder) {
    const fs::path root = paths::resolve_cache_root();
    testing::TempDir user;
    testing::write_file(user / "a.png", "mine");
    fs::create_directories(root);
    for (std::string_view name : {"pin-snapshots", "clipboard"}) {
        SCOPED_TRACE(name);
        // Clears the name first, since a link cannot be created over an existing entry.
        fs::remove_all(root / name);
        fs::create_directory_symlink(user.path(), root / name);
        delete_pin_snapshot((root / name / "a.png").string());
        // The second path names the file directly. If the folder's link were resolved before
        // comparing, the user's directory would count as the allowed folder and this file would
        // go.
        delete_pin_snapshot((user / "a.png").string());
        EXPECT_EQ(testing::read_file(user / "a.png"), "mine");
    }
}

TEST(PinSessionFiles, DeleteSanitisesAndIgnoresEmptyIds) {
    fs::create_directories(pin_session_path("x", true).value().parent_path());
    testing::write_file(pin_session_path("a-b", true).value(), "{}");
    // An empty id still maps to a path, so a file is placed there to show that deletion stops
    // before using it.
    testing::write_file(pin_session_path("", true).value(), "{}");  // ".json"
    delete_pin_session("");
    EXPECT_TRUE(fs::exists(pin_session_path("", true).value())) << "an empty id removes nothing";
    // The slash is dropped, which turns this id into "a-b" and hits the file written above.
    delete_pin_session("a/-b");
    EXPECT_FALSE(fs::exists(pin_session_path("a-b", true).value()));
}

}  // namespace
}  // namespace vistelo::pin
