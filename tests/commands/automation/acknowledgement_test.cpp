/*
 * Checks how automation results become acknowledgement files, first by calling the writer directly
 * and then through the command that completes a request. The direct tests cover the exact text,
 * the workspace derived from each kind of request and a target that cannot be written. For the
 * command, a request must first be queued and taken, which makes its path acceptable. A successful
 * write uses that path up, while a failed one leaves it open for another try.
 */
#include "src/commands/automation/acknowledgement.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/commands/automation/automation_commands.hpp"
#include "src/commands/automation/dispatch.hpp"
#include "tests/commands/automation/world.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::automation {
namespace {

using test::request_of;
using testing::TempDir;

// Sorted because a directory iterator gives no fixed order. Lists whatever is there, so a leftover
// temporary file would show up in a comparison.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AckFile, IsThePrettyRecordWithSortedMetricsAndNoFinalNewline) {
    TempDir dir;
    // Neither folder above the file exists yet, so the writer has to create both.
    const auto ack = dir / "deep" / "er" / "x.ack.json";
    json::Value metrics = json::Value::object();
    // Added in reverse alphabetical order, so the sorted output below cannot come from insertion
    // order.
    metrics.add("shortcut", "Ctrl+Alt+A");
    metrics.add("position", "auto");
    metrics.add("paused", false);
    metrics.add("enabled", true);
    acknowledge_automation_request(request_of(ClipboardWatchRequest{}, ack), true,
                                   "Updated Vistelo clipboard auto pin.", std::nullopt, std::move(metrics));
    EXPECT_EQ(testing::read_file(ack), R"({
  "ok": true,
  "command": "clipboard-watch",
  "workspace": null,
  "message": "Updated Vistelo clipboard auto pin.",
  "artifacts": [],
  "metrics": {
    "enabled": true,
    "paused": false,
    "position": "auto",
    "shortcut": "Ctrl+Alt+A"
  },
  "warnings": [],
  "error_code": null,
  "path": null
})");
    // Nothing but the finished file may remain in the folder.
    EXPECT_EQ(names_in(ack.parent_path()), std::vector<std::string>{"x.ack.json"});
}

TEST(AckFile, WorkspaceByRequest) {
    // A show request with both an image and a folder counts as free-compare, so the image decides;
    // with the folder alone it is browse. A snapshot reports the workspace it asks for and has
    // none if it names none.
    const struct {
        AutomationRequest::Variant request;
        std::optional<std::string> workspace;
    } cases[] = {
        {ShowRequest{.image = "/a.png", .folder = "/f"}, "free-compare"},
        {ShowRequest{.folder = "/f"}, "browse"},
        {CompareRequest{}, "compare"},
        {PinRequest{}, "pin"},
        {BoardRequest{}, "free-compare"},
        {DirCompareRequest{}, "compare"},
        {SnapshotRequest{.workspace = SnapshotWorkspace::FreeCompare}, "free-compare"},
        {SnapshotRequest{}, std::nullopt},
        {ClipboardWatchRequest{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(workspace_for(request_of(c.request)), c.workspace);
}

TEST(AckFile, AnExistingFileIsReplacedAndAFolderInTheWayIsReported) {
    TempDir dir;
    testing::write_file(dir / "r.ack.json", "old");
    AutomationResult result;
    result.command = "snapshot";
    ASSERT_TRUE(write_automation_ack((dir / "r.ack.json").string(), result));
    EXPECT_NE(testing::read_file(dir / "r.ack.json"), "old");

    // A folder with the name of the target makes the write fail, whatever rights the test runs
    // with.
    std::filesystem::create_directories(dir / "taken.ack.json");
    ::testing::internal::CaptureStderr();
    acknowledge_automation_request(request_of(PinRequest{}, dir / "taken.ack.json"), true, "m", std::nullopt,
                                   json::Value::object());
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("Failed to write automation ACK: "));
    EXPECT_FALSE(write_automation_ack("", result));
}

// complete_automation_request through the dispatcher, after the page took its requests.
struct Completion : ::testing::Test {
    TempDir dir;
    vistelo::testing::CommandHarness h{register_automation_commands};
    PendingAutomationRequests* pending = nullptr;
    void SetUp() override {
        // The queues have to be registered before the lookup in the next line can find them.
        manage_pending_queues(h.states());
        pending = h.states().find<PendingAutomationRequests>();
    }
    std::string ack(std::string_view name) const { return (dir / name).string(); }
    // Queues a snapshot request with this path and then takes the queue as the page would. After
    // both steps the path may be completed once.
    void hand_out(std::string_view name) {
        append_request(*pending, request_of(SnapshotRequest{}, dir / name));
        h.call("take_pending_automation_requests", "{}");
    }
    // The path is escaped here, but the result is inserted as it stands, so callers must pass JSON
    // text. This lets a test send any shape of result.
    std::optional<std::string> complete(const std::string& path, std::string_view result) {
        std::string args;
        json::write_string(args, path);
        return h.call("complete_automation_request", R"({"ackPath":)" + args + R"(,"result":)" + std::string(result) + "}");
    }
};

// Has no workspace, error code or path, carries one unknown key and lists its metrics unsorted.
// The written file shows how each of these is handled.
constexpr std::string_view kResult =
    R"({"ok":true,"command":"snapshot","message":"m","artifacts":[],"metrics":{"b":1,"a":2},"warnings":[],"extra":5})";

TEST_F(Completion, WritesOnlyAPathThatWasHandedOutAndOnlyOnce) {
    hand_out("r.ack.json");
    EXPECT_EQ(complete(ack("r.ack.json"), kResult), "null");
    const std::string written = testing::read_file(ack("r.ack.json"));
    EXPECT_NE(written.find(R"("metrics": {
    "a": 2,
    "b": 1
  })"), std::string::npos);
    // The result named no workspace, so the member is written as null and not left out.
    EXPECT_NE(written.find(R"("workspace": null)"), std::string::npos);
    EXPECT_EQ(written.find("extra"), std::string::npos);

    // The same call worked a moment ago; the first write used the path up.
    EXPECT_EQ(complete(ack("r.ack.json"), kResult), "error: ACK path was not handed out: " + ack("r.ack.json"));
    // This file exists but its path never belonged to a request, so its content must survive the
    // call.
    testing::write_file(dir / "precious.txt", "keep");
    EXPECT_EQ(complete(ack("precious.txt"), kResult), "error: ACK path was not handed out: " + ack("precious.txt"));
    EXPECT_EQ(testing::read_file(dir / "precious.txt"), "keep");
}

TEST_F(Completion, ArgumentFaultsWriteNothing) {
    // Makes one path open for completion, so the final check covers a file that could have been
    // written.
    hand_out("r.ack.json");
    // The path x was never handed out, yet the answers name the bad argument, so arguments are
    // decoded before the path is looked up. Metrics of null are refused just like a missing field.
    const struct {
        const char* args;
        const char* error_start;
    } cases[] = {
        {R"({"result":{}})", "error: invalid args `ackPath` for command `complete_automation_request`"},
        {R"({"ackPath":5,"result":{}})", "error: invalid args `ackPath` for command `complete_automation_request`"},
        {R"({"ackPath":"x"})", "error: invalid args `result` for command `complete_automation_request`"},
        {R"({"ackPath":"x","result":{"command":"pin"}})",
         "error: invalid args `result` for command `complete_automation_request`: missing field `ok`"},
        {R"({"ackPath":"x","result":{"ok":true,"command":"pin","message":"m","artifacts":[],"metrics":null,"warnings":[]}})",
         "error: invalid args `result` for command `complete_automation_request`"},
    };
    for (const auto& c : cases) {
        auto answer = h.call("complete_automation_request", c.args);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with(c.error_start)) << c.args << " -> " << *answer;
    }
    EXPECT_FALSE(std::filesystem::exists(ack("r.ack.json")));
}

TEST_F(Completion, AFailedWriteKeepsThePathForAnotherTry) {
    hand_out("slot.ack.json");
    // Puts a folder where the file should go, so the path is accepted but the write fails.
    std::filesystem::create_directories(ack("slot.ack.json"));
    auto first = complete(ack("slot.ack.json"), kResult);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("error: ")) << *first;
    // The error must come from the write itself and not from the check of the path.
    EXPECT_EQ(first->find("not handed out"), std::string::npos);
    // With the empty folder gone, the same path works without being handed out again.
    std::filesystem::remove(ack("slot.ack.json"));
    EXPECT_EQ(complete(ack("slot.ack.json"), kResult), "null");
}

}  // namespace
}  // namespace vistelo::automation
