/*
 * Checks the two queues that hold automation requests and external paths until the window asks for
 * them through commands. Tests append directly to the shared state and take through the command
 * harness, so the JSON seen here is what a caller of the command receives. A take returns the
 * whole queue in arrival order and empties it, except when the queue's mutex is poisoned.
 */
#include "src/commands/automation/pending_queues.hpp"

#include <gtest/gtest.h>

#include "src/commands/automation/automation_commands.hpp"
#include "tests/commands/automation/world.hpp"
#include "tests/commands/scanner/dispatch.hpp"

namespace vistelo::automation {
namespace {

using test::request_of;

struct Queues : ::testing::Test {
    vistelo::testing::CommandHarness h{register_automation_commands};
    // Both pointers refer to objects in the harness's registry, which owns them; they are usable
    // once SetUp has run.
    PendingAutomationRequests* requests = nullptr;
    PendingExternalOpenPaths* paths = nullptr;
    void SetUp() override {
        // Has to come first, since the lookups below find only what has been registered.
        manage_pending_queues(h.states());
        requests = h.states().find<PendingAutomationRequests>();
        paths = h.states().find<PendingExternalOpenPaths>();
    }
};

TEST_F(Queues, TakesAreCompactRequestObjectsInQueueOrder) {
    EXPECT_EQ(h.call("take_pending_automation_requests", "{}"), "[]");
    AutomationRequest show = request_of(ShowRequest{.folder = "/f", .zoom = 2.0}, "/r/a.ack.json");
    append_request(*requests, show);
    append_request(*requests, request_of(PinRequest{.current = true, .size = WindowSize{420, 300}}));
    append_request(*requests, request_of(DirCompareRequest{.a_dir = "/a", .b_dir = "/b"}));
    append_request(*requests, request_of(BoardRequest{.images = {}, .sync_pan = std::nullopt}));
    append_request(*requests, request_of(SnapshotRequest{.format = SnapshotFormat::Png}));
    // Unknown arguments are ignored. Each object starts with its command and the shared options,
    // followed by its own fields. ack_path appears only for the show, which has one, whereas other
    // unset values such as label are written as null.
    EXPECT_EQ(h.call("take_pending_automation_requests", R"({"ignored":1})"),
              R"([{"command":"show","json":false,"wait":true,"focus":true,"output_dir":null,"label":null,)"
              R"("ack_path":"/r/a.ack.json","image":null,"folder":"/f","select":null,"view":"fit","zoom":2.0},)"
              R"({"command":"pin","json":false,"wait":true,"focus":true,"output_dir":null,"label":null,)"
              R"("image":null,"clipboard":false,"current":true,"source":null,"position":"top-right",)"
              R"("size":{"width":420,"height":300},"opacity":1.0,"always_on_top":true},)"
              R"({"command":"dir-compare","json":false,"wait":true,"focus":true,"output_dir":null,"label":null,)"
              R"("a_dir":"/a","b_dir":"/b","pairing":"sequence","start":"first","mode":"side-by-side",)"
              R"("summary":false,"snapshot":false,"limit":null},)"
              R"({"command":"board","json":false,"wait":true,"focus":true,"output_dir":null,"label":null,)"
              R"("images":[],"folder":null,"limit":9,"append":true,"replace":false,"sync_pan":null,"view":"fit",)"
              R"("snapshot":false},)"
              R"({"command":"snapshot","json":false,"wait":true,"focus":true,"output_dir":null,"label":null,)"
              R"("workspace":null,"pin_id":null,"format":"png","include_ui":true,"output":null}])");
    // The take above emptied the queue, so a request is handed out once.
    EXPECT_EQ(h.call("take_pending_automation_requests", "{}"), "[]");
}

TEST_F(Queues, PathBatchesComeOutInArrivalOrder) {
    append_paths(*paths, {"A", "B"});
    append_paths(*paths, {"C"});
    // Two batches come back as one flat list, so a caller cannot tell where one launch ended and
    // the next began.
    EXPECT_EQ(h.call("take_pending_external_open_paths", "{}"), R"(["A","B","C"])");
    EXPECT_EQ(h.call("take_pending_external_open_paths", "{}"), "[]");
    EXPECT_EQ(h.call("focus_app_process", R"({"x":1})"), "null");
}

TEST_F(Queues, APoisonedQueueAnswersEmptyAndKeepsItsEntries) {
    append_request(*requests, request_of(SnapshotRequest{}));
    append_paths(*paths, {"A"});
    requests->mutex.poison();
    paths->mutex.poison();
    // This append meets the poisoned mutex and is dropped, which is why the count at the end is 1
    // and not 2.
    append_request(*requests, request_of(SnapshotRequest{}));
    // Asking twice shows that a take does not clear the poison: the second answer is as empty as
    // the first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(h.call("take_pending_automation_requests", "{}"), "[]");
        EXPECT_EQ(h.call("take_pending_external_open_paths", "{}"), "[]");
    }
    // Looks past the mutex to tell an empty answer from an emptied queue.
    EXPECT_EQ(requests->requests.size(), 1u);
    EXPECT_EQ(paths->paths.size(), 1u);
}

TEST(QueuesMissing, TakeNamesTheParameter) {
    // The commands are registered but the queues are not, so the call has to fail with an error
    // that names the parameter instead of answering "[]".
    vistelo::testing::CommandHarness h{register_automation_commands};
    auto answer = h.call("take_pending_automation_requests", "{}");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("error: ")) << *answer;
    EXPECT_NE(answer->find("pending"), std::string::npos) << *answer;
}

}  // namespace
}  // namespace vistelo::automation
