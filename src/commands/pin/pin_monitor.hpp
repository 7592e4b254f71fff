#pragma once
// The pointer watch of pins: the registry of watched pins, the commands that change an entry,
// and the 60 ms loop of each pin's own thread, which shows and hides the control strip,
// switches its click-through, sets the pin's cursor and reports regions, drags and pans.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "src/commands/pin/pin_controls.hpp"
#include "src/commands/pin/pin_geometry.hpp"
#include "src/dispatch/poison_lock.hpp"
#include "src/dispatch/state_registry.hpp"

namespace vistelo::pin {

using WatchClock = std::chrono::steady_clock;
using Instant = WatchClock::time_point;

inline constexpr std::chrono::milliseconds kWatchPeriod{60};
inline constexpr std::chrono::milliseconds kMinHideDelay{60};

// now + ms, held at the clock's end instead of wrapping.
Instant add_ms(Instant t, std::uint64_t ms);

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct PinMonitorEntry {
    dispatch::PoisonMutex lock;
    bool active = true;
    bool thread_running = false;
    bool controls_enabled = true;
    bool controls_visible = false;
    bool hover_armed = false;
    bool pointer_was_outside = false;
    bool dragging = false;
    bool edge_pressed = false;
    bool click_through = true;
    bool can_pan = false;
    bool is_image_panning = false;
    InteractionMode interaction_mode = InteractionMode::standard;
    std::optional<PointerRegion> pointer_region;
    std::optional<shell::CursorIcon> applied_cursor;
    std::optional<Point> last_pointer;
    std::optional<Point> pan_anchor;
    std::optional<FRect> last_pin_frame;
    Instant idle_hide_at{};
    std::optional<Instant> show_at;
};

// How the watch threads meet time and the system; tests put a manual clock and a recording
// spawner here.
struct WatchHooks {
    std::function<Instant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Starts `body` on a detached thread; false when no thread could be made.
    std::function<bool(std::function<void()> body)> spawn;
};
WatchHooks system_watch_hooks();

class PinControlsMonitor {
public:
    explicit PinControlsMonitor(WatchHooks hooks = system_watch_hooks()) : hooks(std::move(hooks)) {}
    dispatch::PoisonMutex lock;
    std::unordered_map<std::string, std::shared_ptr<PinMonitorEntry>> entries;  // guarded by lock
    const WatchHooks hooks;

    std::shared_ptr<PinMonitorEntry> find(const std::string& pin_id);  // for tests; takes the lock
};

void manage_pin_controls_monitor(dispatch::StateRegistry& states);

// What one watch thread owns.
struct PinWatchJob {
    PinEnv env;
    std::string pin_id, pin_label, strip_label;
    std::chrono::milliseconds hide_delay{kMinHideDelay};
    std::shared_ptr<PinMonitorEntry> entry;
    WatchHooks hooks;
};

// One tick at `now`; false when the loop is to end (stopped, or the entry's lock poisoned).
bool pin_watch_tick(PinWatchJob& job, Instant now);
// Sleep, tick, until a tick says stop; then the entry's thread_running is cleared.
void pin_pointer_monitor_loop(PinWatchJob job);

// ---- Command bodies (null answers are the empty success) ----
using Done = std::expected<void, std::string>;

Done start_pin_controls_monitor(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                                std::uint64_t hide_delay_ms);
Done stop_pin_controls_monitor(PinControlsMonitor& monitor, const std::string& pin_id);
Done set_pin_controls_enabled(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                              bool enabled, std::uint64_t hide_delay_ms);
Done apply_pin_interaction_state(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                                 std::string_view mode_text, bool can_pan, bool is_image_panning);
Done start_pin_content_drag(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id);
Done update_pin_controls_layout(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                                PinControlsMode mode);

}  // namespace vistelo::pin
