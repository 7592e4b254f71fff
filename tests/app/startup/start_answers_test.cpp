#include "src/app/start_answers.hpp"

#include <gtest/gtest.h>

#include "common/json/json.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/commands/scanner/folder_listing.hpp"
#include "src/commands/state/app_state.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::app {
namespace {

using vistelo::testing::TempDir;

json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

// What the page would ask at start, as {cmd, args} in compact JSON, in order.
std::vector<std::string> asked(const json::Value& start) {
    std::vector<std::string> out;
    for (const auto& answer : start.find("answers")->as_array()) {
        out.push_back(answer.find("cmd")->as_string() + " " + json::write_compact(*answer.find("args")));
    }
    return out;
}

const json::Value& value_of(const json::Value& start, std::string_view cmd) {
    for (const auto& answer : start.find("answers")->as_array()) {
        if (answer.find("cmd")->as_string() == cmd) return *answer.find("value");
    }
    static const json::Value none;
    ADD_FAILURE() << "no answer for " << cmd;
    return none;
}

TEST(StartAnswers, OnePictureGetsItsClassificationListingAndIdentity) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string picture = folder + "/b.png";
    vistelo::testing::write_file(picture, vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(4, 3)));
    vistelo::testing::write_file(folder + "/a.png", vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));

    const json::Value start = parsed(make_start_answers({picture}));
    EXPECT_EQ(start.find("picture")->as_string(), picture);
    EXPECT_EQ(asked(start), (std::vector<std::string>{
                                "load_app_state {}",
                                "classify_external_paths {\"paths\":[\"" + picture + "\"]}",
                                "scan_folder {\"folder\":\"" + folder + "\",\"sortMode\":\"natural\"}",
                                "get_file_identity {\"path\":\"" + picture + "\"}",
                            }));
    // Each answer is what the command answers to the same call.
    EXPECT_EQ(json::write_compact(value_of(start, "load_app_state")),
              json::write_compact(state::app_state_to_json(state::read_app_state())));
    EXPECT_EQ(json::write_compact(value_of(start, "scan_folder")),
              json::write_compact(scanner::scan_folder_json(folder, "natural")));
    EXPECT_EQ(json::write_compact(value_of(start, "get_file_identity")),
              json::write_compact(*metadata::get_file_identity(picture)));
    const auto& images = value_of(start, "classify_external_paths").find("images")->as_array();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].as_string(), picture);
}

TEST(StartAnswers, APictureInALargeFolderLeavesTheListingToThePage) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string picture = folder + "/a.png";
    vistelo::testing::write_file(picture, vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));
    for (std::size_t i = 0; i < kMaxCarriedFolderEntries; ++i) vistelo::testing::write_file(folder + "/" + std::to_string(i), "");
    EXPECT_EQ(asked(parsed(make_start_answers({picture}))), (std::vector<std::string>{
                                                                "load_app_state {}",
                                                                "classify_external_paths {\"paths\":[\"" + picture + "\"]}",
                                                                "get_file_identity {\"path\":\"" + picture + "\"}",
                                                            }));
}

TEST(StartAnswers, AnythingButOnePictureGetsTheSettingsAlone) {
    TempDir dir;
    const std::string folder = dir.path().string();
    for (const char* name : {"a.png", "b.png"}) {
        vistelo::testing::write_file(folder + "/" + name,
                                     vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));
    }
    vistelo::testing::write_file(folder + "/notes.txt", "not a picture");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {folder},
        {folder + "/notes.txt"},
        {folder + "/a.png", folder + "/b.png"},
        {folder + "/missing.png"},
    };
    for (const auto& queued : cases) {
        const json::Value start = parsed(make_start_answers(queued));
        EXPECT_TRUE(start.find("picture")->is_null()) << queued.size();
        EXPECT_EQ(asked(start), std::vector<std::string>{"load_app_state {}"}) << queued.size();
    }
}

TEST(StartAnswers, TakenOnceAndOnlyWhenStarted) {
    StartAnswers answers;
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
    answers.start({}, [](std::function<void()> job) { job(); });
    auto taken = answers.take(std::chrono::milliseconds(0));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(asked(parsed(*taken)), std::vector<std::string>{"load_app_state {}"});
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(StartAnswers, NotMadeInTimeIsNotWaitedFor) {
    StartAnswers answers;
    std::function<void()> held;
    answers.start({}, [&held](std::function<void()> job) { held = std::move(job); });
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
    held();  // made after the page was served: nobody takes it
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace vistelo::app
