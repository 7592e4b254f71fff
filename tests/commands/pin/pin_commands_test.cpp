/*
 * Drives pin windows, their session files and their control strips against a headless shell and
 * hand-advanced timers, so that no display and no real waiting is needed. The first tests send
 * JSON through the command table and compare the text that comes back; the later ones call the
 * scheduling and creation functions directly with an environment made of shell and timers. A
 * successful creation reads the picture, writes the session, opens the window labelled "pin-" plus
 * the id and leaves the strip to a timer. That order decides what a failure leaves behind, which
 * the last test measures by counting session files.
 */
#include "src/commands/pin/pin_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "src/commands/external_input/clipboard_png.hpp"
#include "src/commands/pin/pin_ids.hpp"
#include "src/commands/pin/pin_monitor.hpp"
#include "src/commands/pin/pin_session.hpp"
#include "src/commands/pin/pin_window.hpp"
#include "src/dispatch/timers.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::pin {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;

struct Harness : CommandHarness {
    // The monitor object is put into the harness's states in the constructor, so it is in place
    // before a test makes its first call.
    Harness() : CommandHarness(register_pin_commands) { states().manage(std::make_shared<PinControlsMonitor>()); }
};

// Makes a picture of one colour in the clipboard folder and answers its path. EXPECT is used
// because ASSERT needs a function returning void; a failed write therefore yields an empty path
// and the test carries on.
std::string png(std::uint32_t w, std::uint32_t h) {
    auto path = external_input::write_clipboard_png(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200));
    EXPECT_TRUE(path);
    return path.value_or("");
}

// Checks only that each name has a handler in the table; nothing is called, so no shell or state
// is needed here.
TEST(PinCommands, AllFourteenRowsAreWired) {
    dispatch::CommandTable table;
    register_pin_commands(table);
    for (const char* name : {"get_pin_session", "delete_pin_session", "save_pin_snapshot", "delete_pin_snapshot",
                             "create_pin_controls_window", "update_pin_controls_layout", "start_pin_controls_monitor",
                             "stop_pin_controls_monitor", "set_pin_interaction_state", "set_pin_controls_enabled",
                             "configure_pin_content_window", "prepare_pin_window_close", "set_pin_window_opacity",
                             "start_pin_content_drag"}) {
        EXPECT_TRUE(table.is_wired(name)) << name;
    }
}

TEST(PinCommands, ArgumentErrorsNameCommandAndKey) {
    Harness h;
    const struct {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"set_pin_window_opacity", R"({"opacity": 0.5})",
         "error: invalid args `pinId` for command `set_pin_window_opacity`: command set_pin_window_opacity missing required key pinId"},
        {"start_pin_controls_monitor", R"({"pinId": "1", "contentHideDelayMs": -1})",
         "error: invalid args `contentHideDelayMs` for command `start_pin_controls_monitor`"},
        {"start_pin_controls_monitor", R"({"pinId": "1", "contentHideDelayMs": 1.5})",
         "error: invalid args `contentHideDelayMs` for command `start_pin_controls_monitor`"},
        {"update_pin_controls_layout", R"({"pinId": "1", "controlsMode": "Full"})",
         "error: invalid args `controlsMode` for command `update_pin_controls_layout`: unknown variant `Full`"},
        {"create_pin_controls_window", R"({"pinId": "1", "controlsMode": "", "alwaysOnTop": true})",
         "error: invalid args `controlsMode` for command `create_pin_controls_window`"},
        {"get_pin_session", R"({"pinId": 5})", "error: invalid args `pinId` for command `get_pin_session`"},
    };
    // Only the start of each answer is compared, which leaves the tail of a parser message free to
    // change. The prefix must still name the command and the key as the caller wrote them, in
    // camel case.
    for (const auto& c : cases) {
        auto answer = h.call(c.name, c.args);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_TRUE(answer->starts_with(c.error)) << *answer;
    }
}

TEST(PinCommands, OpacityAndAspectReachThePinWindow) {
    Harness h;
    EXPECT_EQ(h.call("set_pin_window_opacity", R"({"pinId": "7", "opacity": 0.5})"), "error: Pin window not found.");
    // An id with an underscore is refused as invalid, not reported as a pin without a window: the
    // id is checked before the lookup, and the two cases have different texts.
    EXPECT_EQ(h.call("set_pin_window_opacity", R"({"pinId": "a_b", "opacity": 0.5})"), "error: Invalid pin id.");
    h.shell().add_window("pin-7");
    const struct {
        const char* opacity;
        double alpha;
    } cases[] = {{"0.5", 128}, {"0.1", 26}, {"-1", 0}, {"2", 255}};
    // The opacity goes through a whole alpha step from 0 to 255 before it reaches the shell. 0.5
    // gives 127.5, rounded to 128, so the window holds 128/255 and not exactly 0.5; -1 and 2 end
    // at the limits 0 and 255.
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("set_pin_window_opacity", std::string(R"({"pinId": "7", "opacity": )") + c.opacity + "}"), "null");
        EXPECT_EQ(h.shell().window_opacity("pin-7"), c.alpha / 255.0) << c.opacity;
    }

    EXPECT_EQ(h.call("configure_pin_content_window", R"({"pinId": "7"})"), "null") << "no session: no lock";
    EXPECT_FALSE(h.shell().window_aspect("pin-7"));
    // With a session of 300 x 200 on disk the same command sets a lock: the ratio is 300 / 200 =
    // 1.5, and the minimum puts 48 on the longer edge and 48 / 1.5 = 32 on the other.
    PinSession s;
    s.pin_id = "7";
    s.captured_css_width = 300;
    s.captured_css_height = 200;
    // The id passed here serves only to find the session folder, which has to exist before the
    // file can be written directly.
    fs::create_directories(pin_session_path("7", true).value().parent_path());
    testing::write_file(pin_session_path("7", true).value(), encode_pin_session(s));
    EXPECT_EQ(h.call("configure_pin_content_window", R"({"pinId": "7"})"), "null");
    auto lock = h.shell().window_aspect("pin-7");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->ratio, 1.5);
    EXPECT_EQ(lock->min_width, 48);
    EXPECT_EQ(lock->min_height, 32);
    // The correction the shell applies to a wrong shape from the window manager.
    const shell::Rect fixed = lock->correct({100, 100, 400, 100}, {100, 100, 300, 100});
    // The width grew from 300 to 400 while the height stayed, so the width drives. 400 / 1.5
    // rounds to a height of 267, and 267 x 1.5 = 400.5 rounds the width up to 401.
    EXPECT_EQ(fixed.width, 401);
    EXPECT_EQ(fixed.height, 267);
    // Left alone: a frame the window manager is still building, and its rounding of the ratio.
    for (const shell::Rect proposed : {shell::Rect{0, 0, 1, 1}, shell::Rect{100, 100, 300, 199}}) {
        // At 300 x 199 the ideal height is 200, one pixel away. Correcting such a difference would
        // answer the window manager's own rounding with another resize, so the proposed frame must
        // come back as it is.
        const shell::Rect kept = lock->correct(proposed, {100, 100, 300, 200});
        EXPECT_EQ((std::array{kept.x, kept.y, kept.width, kept.height}),
                  (std::array{proposed.x, proposed.y, proposed.width, proposed.height}));
    }
    // A session that exists but does not parse is an error, unlike an absent one, which answered
    // null above. The parser's message passes through the command with its position.
    testing::write_file(pin_session_path("7", true).value(), "[]");
    EXPECT_EQ(h.call("configure_pin_content_window", R"({"pinId": "7"})"),
              "error: invalid length 0, expected struct PinSession with 14 elements at line 1 column 2");
}

TEST(PinCommands, SessionsAnsweredWithAllTheirKeys) {
    Harness h;
    // An id made of dots and slashes answers null like an unknown one, and no path outside the
    // session folder is reported.
    EXPECT_EQ(h.call("get_pin_session", R"({"pinId": "../.."})"), "null");
    PinSession s;
    s.pin_id = "other";
    s.initial_opacity = 1;
    // The largest 64-bit value shows that the timestamp is written digit by digit as an integer; a
    // double would lose its last digits. The whole-number opacity, in contrast, must keep its
    // decimal point as 1.0.
    s.created_at = ~std::uint64_t{0};
    fs::create_directories(pin_session_path("x", true).value().parent_path());
    // The file is stored under "s-1" while the record inside says "other". The answer shows
    // "other", so the lookup goes by file name and the stored id is returned without a comparison.
    testing::write_file(pin_session_path("s-1", true).value(), encode_pin_session(s));
    EXPECT_EQ(h.call("get_pin_session", R"({"pinId": "s-1"})"),
              R"({"pinId":"other","snapshotPath":"","sourceKind":"single","sourceTitle":"","initialWidth":0,)"
              R"("initialHeight":0,"capturedCssWidth":0,"capturedCssHeight":0,"snapshotPixelWidth":0,)"
              R"("snapshotPixelHeight":0,"initialOpacity":1.0,"alwaysOnTop":false,"focus":true,)"
              R"("createdAt":18446744073709551615})");
    EXPECT_EQ(h.call("delete_pin_session", R"({"pinId": "s-1"})"), "null");
    EXPECT_EQ(h.call("get_pin_session", R"({"pinId": "s-1"})"), "null");
    EXPECT_EQ(h.call("prepare_pin_window_close", "{}"), "null");
}

// The strip appears 150 ms after scheduling: at 149 ms there is no window, and one more
// millisecond creates it. Its options and its frame are then compared while it is still hidden.
TEST(PinStrip, CreatedHiddenSizedPlacedAndAnnounced) {
    shell::HeadlessShell shell;
    dispatch::ManualTimers timers;
    PinEnv env{&shell, &timers};
    shell.add_window("pin-5");
    shell.set_window_frame("pin-5", {{100, 100, 400, 300}, {100, 100, 400, 300}});
    schedule_pin_controls_window(env, "5", PinControlsMode::compact, true);
    timers.advance(std::chrono::milliseconds(149));
    EXPECT_FALSE(shell.has_window("pin-controls-5"));
    timers.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(shell.has_window("pin-controls-5"));
    auto o = shell.created_options("pin-controls-5");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->url, "/?view=pin-controls&id=5");
    EXPECT_EQ(o->owner, "pin-5");
    EXPECT_FALSE(o->visible || o->focusable || o->decorations || o->resizable);
    EXPECT_TRUE(o->skip_taskbar && o->sticky && o->always_on_top);
    EXPECT_FALSE(shell.is_window_visible("pin-controls-5"));
    // A hidden strip must also let the pointer through, otherwise it could catch clicks before it
    // is shown.
    EXPECT_EQ(shell.window_ignores_cursor("pin-controls-5"), true);
    const auto frame = shell.window_frame("pin-controls-5");
    EXPECT_EQ(frame->outer.width, 254);
    // Centred under the pin: 100 + (400 - 254) / 2 = 173. The top edge is the pin's bottom edge,
    // 100 + 300 = 400, with no gap.
    EXPECT_EQ(frame->outer.x, 173);
    EXPECT_EQ(frame->outer.y, 400);
    ASSERT_FALSE(shell.events().empty());
    EXPECT_EQ(shell.events().back().event, "pin:controls-created");

    // Bad ids and a pin that closed in the meantime make no strip.
    testing::TempDir unused;
    schedule_pin_controls_window(env, "a_b", PinControlsMode::full, false);
    // Pin 6 never had a window in this shell, so when the timer fires there is nothing to attach a
    // strip to.
    schedule_pin_controls_window(env, "6", PinControlsMode::full, false);
    timers.advance(std::chrono::milliseconds(150));
    EXPECT_FALSE(shell.has_window("pin-controls-6"));
}

// A requested size is the window's size: the window manager applies the aspect hint to the
// window as soon as it maps, so the lock holds the proportions the window was made with.
TEST(PinWindowCreation, ARequestedSizeIsKeptAndLocked) {
    shell::HeadlessShell shell;
    dispatch::ManualTimers timers;
    PinEnv env{&shell, &timers};
    const std::string picture = png(400, 300);
    const struct {
        std::optional<Size> size;
        int width, height;
        double ratio;
    } cases[] = {
        {std::nullopt, 400, 300, 400.0 / 300},
        {Size{240, 160}, 240, 160, 1.5},
        {Size{200, 100}, 200, 100, 2.0},
        {Size{30, 20}, 48, 32, 1.5},
    };
    // Without a requested size the 400 x 300 picture keeps its own. A requested 200 x 100 locks at
    // 2.0 although the picture is 4:3. 30 x 20 lies under the minimum and is enlarged by 48 / 30 =
    // 1.6 to 48 x 32, which leaves its ratio at 1.5.
    for (const auto& c : cases) {
        PinRequest request;
        request.image = picture;
        request.size = c.size;
        auto outcome = create_pin_window(env, request, std::nullopt, {});
        ASSERT_TRUE(std::holds_alternative<Pinned>(outcome));
        const std::string label = "pin-" + std::get<Pinned>(outcome).pin_id;
        auto o = shell.created_options(label);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->width, c.width);
        EXPECT_EQ(o->height, c.height);
        EXPECT_DOUBLE_EQ(shell.window_aspect(label)->ratio, c.ratio) << c.width << "x" << c.height;
    }
}

// A picture copied from a scaled screen pins at its own pixel size on that screen.
TEST(PinWindowCreation, AScaleFactorAboveOneDividesThePixelSize) {
    shell::HeadlessShell shell;
    dispatch::ManualTimers timers;
    PinEnv env{&shell, &timers};
    PinRequest request;
    request.image = png(400, 300);
    const struct {
        std::optional<double> scale;
        int width, height;
    } cases[] = {{std::nullopt, 400, 300}, {2.0, 200, 150}, {1.5, 267, 200}, {1.0, 400, 300}, {0.5, 400, 300}};
    // The pixel size is divided and rounded: at 1.5, 400 becomes 266.67 and so 267, and 300
    // becomes 200. No scale, 1.0 and 0.5 all leave 400 x 300, so a factor below one never enlarges
    // a pin.
    for (const auto& c : cases) {
        auto outcome = create_pin_window(env, request, std::nullopt, {}, c.scale);
        ASSERT_TRUE(std::holds_alternative<Pinned>(outcome));
        auto o = shell.created_options("pin-" + std::get<Pinned>(outcome).pin_id);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->width, c.width) << c.scale.value_or(0);
        EXPECT_EQ(o->height, c.height) << c.scale.value_or(0);
    }
}

// A photo turned by its orientation tag pins as it is shown, upright: the window, its aspect
// lock and the session's sizes all take the turned size.
TEST(PinWindowCreation, ATurnedPhotoPinsUpright) {
    shell::HeadlessShell shell;
    dispatch::ManualTimers timers;
    PinEnv env{&shell, &timers};
    testing::TempDir dir;
    const std::string stored = testing::jpeg_bytes(testing::gradient_rgb(600, 400));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        // Orientations 5 to 8 swap width and height, 1 to 4 keep them. The stored 600 x 400 is
        // shrunk to a longer edge of 480, giving 480 x 320 or, turned, 320 x 480.
        const bool turned = orientation >= 5;
        const fs::path photo = dir / ("o" + std::to_string(orientation) + ".jpg");
        testing::write_file(photo, testing::with_exif_orientation(stored, orientation));
        PinRequest request;
        request.image = photo.string();
        auto outcome = create_pin_window(env, request, std::nullopt, {});
        ASSERT_TRUE(std::holds_alternative<Pinned>(outcome));
        const std::string id = std::get<Pinned>(outcome).pin_id;
        auto o = shell.created_options("pin-" + id);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->width, turned ? 320 : 480);
        EXPECT_EQ(o->height, turned ? 480 : 320);
        EXPECT_DOUBLE_EQ(shell.window_aspect("pin-" + id)->ratio, turned ? 400.0 / 600 : 600.0 / 400);
        auto session = load_pin_session(id);
        ASSERT_TRUE(session && *session);
        // The session records the size before shrinking, 600 x 400 or turned 400 x 600, not the
        // window's 480 x 320.
        EXPECT_EQ((*session)->captured_css_width, turned ? 400u : 600u);
        EXPECT_EQ((*session)->captured_css_height, turned ? 600u : 400u);
    }
}

TEST(PinWindowCreation, SessionFirstThenTheWindowWithItsLooks) {
    shell::HeadlessShell shell;
    dispatch::ManualTimers timers;
    PinEnv env{&shell, &timers};
    PinRequest request;
    request.image = png(40, 10);
    request.opacity = 1.7;
    request.position = PinCorner::top_right;
    auto outcome = create_pin_window(env, request, std::nullopt, 7u);
    ASSERT_TRUE(std::holds_alternative<Pinned>(outcome));
    const std::string id = std::get<Pinned>(outcome).pin_id;
    const std::string label = "pin-" + id;
    auto o = shell.created_options(label);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->width, 48);  // 40 x 10 raised to 48 x 12
    EXPECT_EQ(o->height, 12);
    EXPECT_EQ(o->x, 1920 - 48);  // top-right (1848, 24), cascade 7 adds 28, clamped into the work area
    EXPECT_EQ(o->y, 52);
    EXPECT_FALSE(o->decorations);
    EXPECT_TRUE(o->always_on_top && o->sticky && o->skip_taskbar);
    EXPECT_EQ(shell.window_opacity(label), 1.0) << "1.7 clamped";
    EXPECT_EQ(shell.window_aspect(label)->ratio, 4.0);
    auto session = load_pin_session(id);
    ASSERT_TRUE(session && *session);
    // The record keeps the opacity as requested, 1.7; the clamp to 1.0 applies only to the value
    // given to the window.
    EXPECT_EQ((*session)->initial_opacity, 1.7);
    EXPECT_EQ((*session)->captured_css_width, 40u);
    // Creation itself has scheduled the strip, so advancing the timers is enough to make it
    // appear.
    timers.advance(std::chrono::milliseconds(150));
    EXPECT_TRUE(shell.has_window("pin-controls-" + id));

    // An empty request, and a clipboard request when the clipboard supplies no picture, are an
    // outcome of their own and not a failure, so no error text goes with them.
    EXPECT_TRUE(std::holds_alternative<NothingToPin>(create_pin_window(env, PinRequest{}, std::nullopt, {})));
    PinRequest clipboard;
    clipboard.clipboard = true;
    EXPECT_TRUE(std::holds_alternative<NothingToPin>(create_pin_window(env, clipboard, std::nullopt, {})));
    PinRequest text;
    testing::TempDir dir;
    testing::write_file(dir / "a.txt", "x");
    text.image = (dir / "a.txt").string();
    auto refused = create_pin_window(env, text, std::nullopt, {});
    ASSERT_TRUE(std::holds_alternative<PinFailed>(refused));
    EXPECT_EQ(std::get<PinFailed>(refused).text, "Unsupported image file: " + *text.image);
    PinRequest broken;
    broken.image = (dir / "b.png").string();
    // A default directory iterator marks the end, so the distance is the number of files. The pin
    // made above already left one, which is why later counts are compared with this number and not
    // with zero.
    const auto before = std::distance(fs::directory_iterator(pin_session_path("x", true).value().parent_path()), {});
    // Neither a PNG header with a size nor a picture that decodes.
    const std::string zero_width("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x0a", 24);
    for (const std::string& bytes : {std::string("not a png at all"), zero_width}) {
        testing::write_file(dir / "b.png", bytes);
        auto unreadable = create_pin_window(env, broken, std::nullopt, {});
        ASSERT_TRUE(std::holds_alternative<PinFailed>(unreadable));
        EXPECT_EQ(std::get<PinFailed>(unreadable).text, "Failed to read image metadata for " + *broken.image);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(pin_session_path("x", true).value().parent_path()), {}), before)
        << "no session file for a failed pin";
    // A refused window leaves its session file, as the record is written first.
    shell.fail_next("no display");
    auto no_window = create_pin_window(env, request, Anchor{-50, 100, std::nullopt}, {});
    ASSERT_TRUE(std::holds_alternative<PinFailed>(no_window));
    EXPECT_EQ(std::get<PinFailed>(no_window).text, "no display");
    EXPECT_EQ(std::distance(fs::directory_iterator(pin_session_path("x", true).value().parent_path()), {}), before + 1);
}

}  // namespace
}  // namespace vistelo::pin
