/*
 * Sends automation requests through the dispatcher in a test world and checks where each one ends
 * up. A request is either queued for the page and announced by an event, or carried out at once
 * and answered with an acknowledgement file. The pin and clipboard cores are fakes registered in
 * the world's states, and some cases leave them out to see the error for a missing core. Other
 * tests cover raising the window, a request with no acknowledgement path and a poisoned queue.
 */
#include "src/commands/automation/dispatch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/automation/result.hpp"
#include "src/commands/automation/direct_actions.hpp"
#include "tests/commands/automation/world.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::automation {
namespace {

using test::request_of;
using test::World;
using testing::TempDir;

// Stands in for the pin core: answers what the test set and records the requests it saw.
struct FakePins final : PinWindowFactory {
    // Has three outcomes: a pin id, an empty optional when there was no image to pin, or an error
    // text when creation failed.
    std::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>("pin-1");
    std::vector<PinRequest> seen;
    // Starts as false, so it also stays false if the factory is never called.
    bool ran_on_main = false;
    std::expected<std::optional<std::string>, std::string> create_pin_window(dispatch::App& app,
                                                                             const PinRequest& r) override {
        ran_on_main = app.shell.on_main_thread();
        seen.push_back(r);
        return answer;
    }
};

// Keeps a single status; each setter changes one field and returns a copy of the whole. A test can
// therefore check both the metrics sent back and the state left behind.
struct FakeClipboard final : ClipboardWatchControl {
    ClipboardWatchStatus status{false, false, "Ctrl+Alt+A", "auto"};
    // When set, the shortcut is refused with this text and the status stays as it was.
    std::optional<std::string> refuse_shortcut;
    std::expected<ClipboardWatchStatus, std::string> set_enabled(dispatch::App&, bool on) override {
        status.enabled = on;
        return status;
    }
    std::expected<ClipboardWatchStatus, std::string> set_shortcut(dispatch::App&, const std::string& s) override {
        if (refuse_shortcut) return std::unexpected(*refuse_shortcut);
        status.shortcut = s;
        return status;
    }
    ClipboardWatchStatus set_paused(dispatch::App&, bool p) override {
        status.paused = p;
        return status;
    }
    ClipboardWatchStatus toggle_paused(dispatch::App&) override {
        status.paused = !status.paused;
        return status;
    }
    ClipboardWatchStatus set_position(dispatch::App&, const std::string& p) override {
        status.position = p;
        return status;
    }
    ClipboardWatchStatus snapshot() override { return status; }
};

// Gives nothing both for a missing file and for one that does not decode, so a test that finds a
// value knows the file was readable as well.
std::optional<AutomationResult> read_ack(const std::filesystem::path& ack) {
    if (!std::filesystem::exists(ack)) return std::nullopt;
    auto r = decode_automation_result(testing::read_file(ack));
    if (!r) return std::nullopt;
    return *r;
}

TEST(Dispatch, RoutesEachRequestToTheCoreOrTheMainWindow) {
    // A pin request goes to the page only when it asks for the current view, and it is the one
    // queued case that leaves the window alone. Pins from an image, the clipboard or both go
    // straight to the core.
    const struct {
        const char* name;
        AutomationRequest::Variant request;
        bool queued;
        bool raised;
        bool acknowledged;
    } cases[] = {
        {"show", ShowRequest{.image = "/a.png"}, true, true, false},
        {"compare", CompareRequest{.a_path = "/a", .b_path = "/b"}, true, true, false},
        {"board", BoardRequest{}, true, true, false},
        {"dir-compare", DirCompareRequest{.a_dir = "/a", .b_dir = "/b"}, true, true, false},
        {"snapshot", SnapshotRequest{}, true, true, false},
        {"pin current view", PinRequest{.current = true}, true, false, false},
        {"pin image", PinRequest{.image = "/a.png"}, false, false, true},
        {"pin clipboard", PinRequest{.clipboard = true}, false, false, true},
        {"pin image and clipboard", PinRequest{.image = "/a.png", .clipboard = true}, false, false, true},
        {"clipboard-watch", ClipboardWatchRequest{.action = ClipboardAction::On}, false, false, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A new world for each case, so the queue and event counts below start at zero.
        World w;
        // Registered under the interface type, not the fake's own, because the dispatcher knows
        // only the interface.
        w.states.manage<PinWindowFactory>(std::make_shared<FakePins>());
        w.states.manage<ClipboardWatchControl>(std::make_shared<FakeClipboard>());
        dispatch_automation_request(w.app, w.pending(), request_of(c.request, dir / "r.ack.json"));
        EXPECT_EQ(w.queued(), c.queued ? 1u : 0u) << c.name;
        EXPECT_EQ(w.events_named("automation:request-available"), c.queued ? 1u : 0u) << c.name;
        EXPECT_EQ(w.raised(), c.raised) << c.name;
        EXPECT_EQ(read_ack(dir / "r.ack.json").has_value(), c.acknowledged) << c.name;
        if (c.queued) {
            // The path has to travel with the queued request, since no acknowledgement is written
            // at this point.
            EXPECT_EQ(w.pending().requests[0].global().ack_path, (dir / "r.ack.json").string()) << c.name;
        }
    }
}

TEST(Dispatch, RaiseAsksForEveryOperationEvenWhenOneFails) {
    World w;
    // The failure hits the first operation, unminimize, and the other three must still follow in
    // this order.
    w.shell.fail_next("no window manager");
    raise_main_window(w.app);
    EXPECT_EQ(w.shell.operations(),
              (std::vector<std::string>{"unminimize main", "show main", "focus main", "attention main"}));
    // Without a main window there is nothing to raise, so no operation may reach the shell.
    World none(false);
    raise_main_window(none.app);
    EXPECT_TRUE(none.shell.operations().empty());
}

TEST(Dispatch, PinOutcomesBecomeAcknowledgements) {
    // An empty clipboard and a failed creation are both not ok but differ in two ways: the first
    // has the code pin_unavailable and prints nothing, the second has pin_failed and also prints
    // its message to stderr. A missing core is treated like a failed creation.
    const struct {
        const char* name;
        std::expected<std::optional<std::string>, std::string> answer;
        bool registered;
        bool ok;
        const char* message;
        std::optional<std::string> code;
        const char* metrics;
        const char* stderr_line;
    } cases[] = {
        {"created", std::optional<std::string>("pin-7"), true, true, "Pinned image in Vistelo.", std::nullopt,
         R"({"pin_id":"pin-7"})", ""},
        {"nothing on the clipboard", std::optional<std::string>(), true, false, "No image was available to pin.",
         "pin_unavailable", "{}", ""},
        {"creation failed", std::unexpected(std::string("Unsupported image file.")), true, false,
         "Unsupported image file.", "pin_failed", "{}", "Failed to open direct pin window: Unsupported image file.\n"},
        {"no pin core", std::optional<std::string>("unused"), false, false, "Pin windows are not available in this build.",
         "pin_failed", "{}", "Failed to open direct pin window: Pin windows are not available in this build.\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        World w;
        auto pins = std::make_shared<FakePins>();
        pins->answer = c.answer;
        // Skipped for the last case, whose prepared answer must then never appear.
        if (c.registered) w.states.manage<PinWindowFactory>(pins);
        ::testing::internal::CaptureStderr();
        dispatch_automation_request(
            w.app, w.pending(),
            request_of(PinRequest{.image = "/a.png", .position = PinPosition::Center}, dir / "p.ack.json"));
        // Ends the capture before the ASSERT below, which leaves the test on failure and would
        // otherwise keep stderr redirected.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line) << c.name;
        auto ack = read_ack(dir / "p.ack.json");
        ASSERT_TRUE(ack) << c.name;
        EXPECT_EQ(ack->ok, c.ok) << c.name;
        EXPECT_EQ(ack->command, "pin");
        EXPECT_EQ(ack->workspace, "pin");
        EXPECT_EQ(ack->message, c.message) << c.name;
        EXPECT_EQ(ack->error_code, c.code) << c.name;
        EXPECT_EQ(json::write_compact(ack->metrics), c.metrics) << c.name;
        // With a core present, the request must arrive exactly once, on the main thread and with
        // its position unchanged.
        if (c.registered) {
            ASSERT_EQ(pins->seen.size(), 1u);
            EXPECT_TRUE(pins->ran_on_main);
            EXPECT_EQ(pins->seen[0].position, PinPosition::Center);
        }
    }
}

TEST(Dispatch, ClipboardWatchActionsAndTheirFailures) {
    using CW = ClipboardWatchRequest;
    // Each case starts from a status that is off and not paused. Toggle changes paused and leaves
    // enabled alone, so it ends as false and true. Configure with no values still succeeds and
    // reports the current status. A failure sends empty metrics, even where the controller has a
    // status to give.
    const struct {
        const char* name;
        CW request;
        bool registered;
        std::optional<std::string> refuse;
        bool ok;
        const char* message;
        const char* metrics;
    } cases[] = {
        {"on", CW{.action = ClipboardAction::On}, true, {}, true, "Updated Vistelo clipboard auto pin.",
         R"({"enabled":true,"paused":false,"position":"auto","shortcut":"Ctrl+Alt+A"})"},
        {"toggle", CW{.action = ClipboardAction::Toggle}, true, {}, true, "Updated Vistelo clipboard auto pin.",
         R"({"enabled":false,"paused":true,"position":"auto","shortcut":"Ctrl+Alt+A"})"},
        {"configure nothing", CW{.action = ClipboardAction::Configure}, true, {}, true,
         "Updated Vistelo clipboard auto pin.",
         R"({"enabled":false,"paused":false,"position":"auto","shortcut":"Ctrl+Alt+A"})"},
        {"configure both", CW{.action = ClipboardAction::Configure, .shortcut = "Ctrl+B", .position = "center"}, true,
         {}, true, "Updated Vistelo clipboard auto pin.",
         R"({"enabled":false,"paused":false,"position":"center","shortcut":"Ctrl+B"})"},
        {"refused shortcut", CW{.action = ClipboardAction::Configure, .shortcut = "B", .position = "center"}, true,
         "Shortcut needs a modifier.", false, "Shortcut needs a modifier.", "{}"},
        {"no controller", CW{.action = ClipboardAction::Off}, false, {}, false,
         "Clipboard auto pin controller is not available.", "{}"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        World w(false);  // carried out even without a main window
        auto clipboard = std::make_shared<FakeClipboard>();
        // Empty in all cases but the refused shortcut, so the fake accepts the other changes.
        clipboard->refuse_shortcut = c.refuse;
        if (c.registered) w.states.manage<ClipboardWatchControl>(clipboard);
        ::testing::internal::CaptureStderr();
        dispatch_automation_request(w.app, w.pending(), request_of(c.request, dir / "c.ack.json"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        auto ack = read_ack(dir / "c.ack.json");
        ASSERT_TRUE(ack) << c.name;
        EXPECT_EQ(ack->ok, c.ok) << c.name;
        // Clipboard requests belong to no workspace, whether they succeed or fail.
        EXPECT_EQ(ack->workspace, std::nullopt);
        EXPECT_EQ(ack->message, c.message) << c.name;
        EXPECT_EQ(json::write_compact(ack->metrics), c.metrics) << c.name;
        EXPECT_EQ(ack->error_code, c.ok ? std::nullopt : std::optional<std::string>("clipboard_watch_failed")) << c.name;
        // On failure the message appears twice, in the acknowledgement and on stderr behind a
        // fixed prefix; on success stderr stays empty.
        EXPECT_EQ(err, c.ok ? "" : std::string("Failed to apply clipboard-watch request: ") + c.message + "\n") << c.name;
        // A refused shortcut stops before the position.
        if (c.refuse) {
            EXPECT_EQ(clipboard->status.position, "auto");
        }
    }
}

TEST(Dispatch, WithoutAckPathNothingIsWrittenButTheActionRuns) {
    TempDir dir;
    World w;
    auto clipboard = std::make_shared<FakeClipboard>();
    w.states.manage<ClipboardWatchControl>(clipboard);
    // No path is passed here, so the changed status of the fake is the only evidence that the
    // action ran.
    dispatch_automation_request(w.app, w.pending(), request_of(ClipboardWatchRequest{.action = ClipboardAction::On}));
    EXPECT_TRUE(clipboard->status.enabled);
}

TEST(Dispatch, PoisonedRequestQueueDropsButStillAnnouncesAndRaises) {
    World w;
    // Poisoned before the dispatch, so the dispatcher meets a lock it cannot use when it tries to
    // queue the request.
    w.pending().mutex.poison();
    dispatch_automation_request(w.app, w.pending(), request_of(SnapshotRequest{}));
    // Reads the list directly without the lock. The request is lost, but the event and the raised
    // window below do not depend on it having been stored.
    EXPECT_TRUE(w.pending().requests.empty());
    EXPECT_EQ(w.events_named("automation:request-available"), 1u);
    EXPECT_TRUE(w.raised());
}

}  // namespace
}  // namespace vistelo::automation
