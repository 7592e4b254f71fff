/*
 * Keeps the clipboard auto-pin settings in step between state.json, the controller's in-memory
 * fields, the page and the tray. A setter changes the stored record first, copies the result into
 * the fields under the controller's mutex, then emits the status and refreshes the tray. Where a
 * shortcut has to be registered, that comes before the store, so a refusal changes no setting.
 * Turning the feature on or resuming it also takes a clipboard baseline, and the worker thread is
 * started at most once per controller.
 */
#include "src/commands/clipboard_auto_pin/controller.hpp"

#include <array>
#include <memory>
#include <thread>
#include <utility>

#include "common/text/text.hpp"
#include "src/commands/automation/direct_actions.hpp"
#include "src/commands/clipboard_auto_pin/shortcut.hpp"
#include "src/commands/clipboard_auto_pin/tray.hpp"
#include "src/commands/clipboard_auto_pin/worker.hpp"

namespace vistelo::clipboard_auto_pin {

namespace {

// Read in both directions, value to name and name to value. A new position needs an entry here and
// a larger array size; without one it would be reported as "top-right".
constexpr std::array<std::pair<PinPosition, std::string_view>, 6> kPositionNames = {{
    {PinPosition::automatic, "auto"},
    {PinPosition::top_left, "top-left"},
    {PinPosition::top_right, "top-right"},
    {PinPosition::bottom_left, "bottom-left"},
    {PinPosition::bottom_right, "bottom-right"},
    {PinPosition::center, "center"},
}};

json::Value optional_number(const std::optional<std::uint64_t>& v) {
    return v ? json::Value(static_cast<unsigned long long>(*v)) : json::Value();
}

// The read-modify-write of state.json under the state-file lock, so no other setter and no
// "save_app_state" loses its change. Answers the record as changed even when the write fails
// (that failure is not reported).
state::AppState store(const std::function<void(state::AppState&)>& change) {
    // Stays empty when the update never runs the callback; the change is then applied to a freshly
    // read copy, so callers still get a record that contains it.
    std::optional<state::AppState> changed;
    (void)state::update_app_state([&](state::AppState& s) {
        change(s);
        // Copied after the change, so the answer also carries what other setters had stored by
        // then.
        changed = s;
    });
    if (changed) return *changed;
    state::AppState s = state::read_app_state();
    change(s);
    return s;
}

void emit_toast(shell::Shell& shell, const ClipboardAutoPinStatus& status) {
    // Nothing is announced while the feature is off: pausing it then still emits a status, but no
    // toast.
    if (!status.enabled) return;
    shell.emit(kToastEvent, json::Value(status.paused ? kToastPaused : kToastListening));
}

automation::ClipboardWatchStatus watch_status(const ClipboardAutoPinStatus& s) {
    return {s.enabled, s.paused, s.shortcut, s.position};
}

std::expected<automation::ClipboardWatchStatus, std::string> watch_status(const StatusOrError& s) {
    if (!s) return std::unexpected(s.error());
    return watch_status(*s);
}

// What automation's clipboard-watch requests reach.
class WatchControl final : public automation::ClipboardWatchControl {
public:
    // Holds a plain reference, so the controller has to outlive this object;
    // manage_clipboard_auto_pin registers both in the same registry.
    explicit WatchControl(ClipboardAutoPinController& controller) : controller_(controller) {}
    std::expected<automation::ClipboardWatchStatus, std::string> set_enabled(dispatch::App& app, bool on) override {
        // The namespace is spelled out because the member of the same name hides the free
        // function. The other overrides need it for the same reason.
        return watch_status(clipboard_auto_pin::set_enabled(app, controller_, on));
    }
    std::expected<automation::ClipboardWatchStatus, std::string> set_shortcut(dispatch::App& app,
                                                                              const std::string& s) override {
        return watch_status(clipboard_auto_pin::set_shortcut(app, controller_, s));
    }
    automation::ClipboardWatchStatus set_paused(dispatch::App& app, bool paused) override {
        return watch_status(clipboard_auto_pin::set_paused(app, controller_, paused));
    }
    automation::ClipboardWatchStatus toggle_paused(dispatch::App& app) override {
        return watch_status(clipboard_auto_pin::toggle_paused(app, controller_));
    }
    automation::ClipboardWatchStatus set_position(dispatch::App& app, const std::string& position) override {
        return watch_status(clipboard_auto_pin::set_position(app, controller_, position));
    }
    automation::ClipboardWatchStatus snapshot() override { return watch_status(snapshot_status(controller_)); }

private:
    ClipboardAutoPinController& controller_;
};

}  // namespace

std::string_view pin_position_name(PinPosition position) {
    for (const auto& [p, name] : kPositionNames) {
        if (p == position) return name;
    }
    return "top-right";
}

PinPosition parse_pin_position(std::string_view text) {
    for (const auto& [p, name] : kPositionNames) {
        if (name == text) return p;
    }
    // Names match exactly, including case: "Top-Left" and an empty text both end up here.
    return PinPosition::top_right;
}

// Every key is present in every status; a missing number or error is written as a default
// json::Value instead of being left out.
json::Value status_to_json(const ClipboardAutoPinStatus& s) {
    json::Value v = json::Value::object();
    v.add("enabled", s.enabled);
    v.add("paused", s.paused);
    v.add("shortcut", s.shortcut);
    v.add("position", s.position);
    v.add("last_observed_change_id", optional_number(s.last_observed_change_id));
    v.add("last_processed_change_id", optional_number(s.last_processed_change_id));
    v.add("last_pinned_at", optional_number(s.last_pinned_at));
    v.add("error", s.error ? json::Value(*s.error) : json::Value());
    return v;
}

void WakeSignal::notify() {
    {
        std::lock_guard lock(mu_);
        // Counted rather than flagged, so a notification sent before anyone waits is not lost:
        // after two of them the next two waits return at once and the third waits again.
        ++pending_;
    }
    cv_.notify_one();
}

void WakeSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate absorbs spurious wake-ups, and the count drops only when it is above zero, so
    // a timeout cannot take it below. The caller isn't told which of the two ended the wait.
    if (cv_.wait_for(lock, timeout, [this] { return pending_ > 0; })) --pending_;
}

std::uint64_t WakeSignal::pending() const {
    std::lock_guard lock(mu_);
    return pending_;
}

// The default launcher detaches its thread: start_worker returns without waiting for the worker,
// and nothing joins it later.
ClipboardAutoPinController::ClipboardAutoPinController()
    : launch_worker([](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {}

void manage_clipboard_auto_pin(dispatch::StateRegistry& states) {
    auto controller = std::make_shared<ClipboardAutoPinController>();
    // Must come before the next line, which moves the pointer away. The cast to the interface type
    // makes this object registered as a ClipboardWatchControl.
    states.manage(std::shared_ptr<automation::ClipboardWatchControl>(std::make_shared<WatchControl>(*controller)));
    states.manage(std::move(controller));
}

// Takes no lock itself; snapshot_status and record_baseline call it while holding the controller's
// mutex.
ClipboardAutoPinStatus build_status(const ClipboardAutoPinController::Fields& f) {
    return ClipboardAutoPinStatus{f.enabled,
                                  f.paused,
                                  f.shortcut,
                                  std::string(pin_position_name(f.position)),
                                  f.last_observed_change_id,
                                  f.last_processed_change_id,
                                  f.last_pinned_at,
                                  f.error};
}

ClipboardAutoPinStatus snapshot_status(ClipboardAutoPinController& controller) {
    auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
    return build_status(controller.fields);
}

void apply_settings(ClipboardAutoPinController& controller, const state::AppState& state) {
    // Normalised before the lock is taken, which leaves only assignments inside it. Change ids,
    // the last pin time and the error are not settings and stay as they are; on a poisoned mutex
    // the settings stay too.
    std::string shortcut = normalize_shortcut(state.clipboard_auto_pin_shortcut);
    auto guard = dispatch::lock(controller.mutex);
    if (!guard) return;
    auto& f = controller.fields;
    f.enabled = state.clipboard_auto_pin_enabled;
    f.paused = state.clipboard_auto_pin_paused;
    f.shortcut = std::move(shortcut);
    f.position = parse_pin_position(state.clipboard_auto_pin_position);
}

ClipboardAutoPinStatus record_baseline(shell::Shell& shell, ClipboardAutoPinController& controller) {
    // Read before locking, so the shell is not called with the mutex held.
    const std::uint64_t change = shell.clipboard_change_count();
    auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
    auto& f = controller.fields;
    // Both ids take the current count, so what is already on the clipboard counts as handled. At a
    // count of 41 both become 41, and the next copy, at 42, differs from them.
    f.last_observed_change_id = change;
    f.last_processed_change_id = change;
    f.error.reset();
    return build_status(f);
}

void start_worker(dispatch::App app, ClipboardAutoPinController& controller) {
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        if (controller.fields.worker_started) return;
        // Checked and set under one lock, so two callers cannot both launch a worker. The launch
        // itself happens after the lock is released.
        controller.fields.worker_started = true;
    }
    ClipboardAutoPinController* c = &controller;
    // The app is captured by value because the worker runs on after this call returns; the
    // controller is captured by pointer and must stay alive.
    controller.launch_worker([app, c] { run_worker(app, *c); });
}

void emit_status(shell::Shell& shell, const ClipboardAutoPinStatus& status) {
    shell.emit(kStatusEvent, status_to_json(status));
}

ClipboardAutoPinStatus set_paused(dispatch::App& app, ClipboardAutoPinController& controller, bool paused) {
    bool resume = false;
    const state::AppState stored = store([&](state::AppState& s) {
        // Has to be computed before the next line overwrites the stored flag. Enabled and paused
        // with a request of false gives true. If it was already running, the result is false and
        // no baseline is taken, so a clipboard change still waiting isn't marked as processed.
        resume = s.clipboard_auto_pin_enabled && s.clipboard_auto_pin_paused && !paused;
        s.clipboard_auto_pin_paused = paused;
    });
    apply_settings(controller, stored);
    ClipboardAutoPinStatus status = resume ? record_baseline(app.shell, controller) : snapshot_status(controller);
    emit_status(app.shell, status);
    emit_toast(app.shell, status);
    (void)refresh_tray(app);
    return status;
}

ClipboardAutoPinStatus toggle_paused(dispatch::App& app, ClipboardAutoPinController& controller) {
    bool paused = false;
    {
        // Held only for the read: set_paused locks the same mutex again through apply_settings.
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        paused = controller.fields.paused;
    }
    return set_paused(app, controller, !paused);
}

ClipboardAutoPinStatus set_position(dispatch::App& app, ClipboardAutoPinController& controller,
                                    std::string_view position) {
    // Parsing and naming again reduces any input to a known name before it is stored: "middle"
    // becomes "top-right".
    const std::string name(pin_position_name(parse_pin_position(position)));
    const state::AppState stored = store([&](state::AppState& s) { s.clipboard_auto_pin_position = name; });
    apply_settings(controller, stored);
    ClipboardAutoPinStatus status = snapshot_status(controller);
    emit_status(app.shell, status);
    (void)refresh_tray(app);
    return status;
}

StatusOrError set_enabled(dispatch::App& app, ClipboardAutoPinController& controller, bool enabled) {
    std::string shortcut = state::read_app_state().clipboard_auto_pin_shortcut;
    // The default is used only when turning on with a blank shortcut; turning off leaves a blank
    // one blank.
    const bool fill_default = enabled && text::trim_unicode_white_space(shortcut).empty();
    if (fill_default) shortcut = std::string(kDefaultShortcut);
    if (auto registered = register_shortcut(app, enabled, shortcut); !registered) {
        return std::unexpected(registered.error());
    }
    bool was_off = false;
    const state::AppState stored = store([&](state::AppState& s) {
        // Read before the flag changes below. Something disabled but paused does not count as off:
        // enabling it leaves it paused, and the baseline is taken when set_paused later resumes
        // it.
        was_off = !s.clipboard_auto_pin_enabled && !s.clipboard_auto_pin_paused;
        // Tested again on the record being updated, so a shortcut stored since the first read
        // isn't replaced by the default.
        if (fill_default && text::trim_unicode_white_space(s.clipboard_auto_pin_shortcut).empty()) {
            s.clipboard_auto_pin_shortcut = shortcut;
        }
        s.clipboard_auto_pin_enabled = enabled;
    });
    apply_settings(controller, stored);
    ClipboardAutoPinStatus status =
        enabled && was_off ? record_baseline(app.shell, controller) : snapshot_status(controller);
    // Reached when disabling as well; once a worker has been started the call returns at once.
    start_worker(app, controller);
    emit_status(app.shell, status);
    (void)refresh_tray(app);
    return status;
}

StatusOrError set_shortcut(dispatch::App& app, ClipboardAutoPinController& controller, std::string_view shortcut) {
    const std::string text = normalize_shortcut(shortcut);
    // Checked on the normalised text, the same form that is registered and stored below.
    if (!has_modifier_and_key(text)) return std::unexpected(std::string(kNeedsModifierAndKey));
    const bool enabled = state::read_app_state().clipboard_auto_pin_enabled;
    if (auto registered = register_shortcut(app, enabled, text); !registered) {
        return std::unexpected(registered.error());
    }
    const state::AppState stored = store([&](state::AppState& s) { s.clipboard_auto_pin_shortcut = text; });
    apply_settings(controller, stored);
    ClipboardAutoPinStatus status = snapshot_status(controller);
    emit_status(app.shell, status);
    (void)refresh_tray(app);
    return status;
}

void start_clipboard_auto_pin(dispatch::App& app, const AutoPinSettings& gated) {
    auto* controller = app.states.find<ClipboardAutoPinController>();
    if (controller == nullptr) return;
    state::AppState copy = state::read_app_state();
    // The gated flags replace the stored ones in this local copy only; nothing is written back to
    // state.json. Shortcut and position still come from the stored record.
    copy.clipboard_auto_pin_enabled = gated.enabled;
    copy.clipboard_auto_pin_paused = gated.paused;
    apply_settings(*controller, copy);
    // Taken before the worker starts, so a picture copied before launch already counts as
    // processed.
    if (copy.clipboard_auto_pin_enabled && !copy.clipboard_auto_pin_paused) {
        emit_status(app.shell, record_baseline(app.shell, *controller));
    }
    start_worker(app, *controller);
    // Taken after the settings are applied, so registration gets the normalised shortcut. Its
    // result is ignored, and the tray is created even when registering fails.
    const ClipboardAutoPinStatus status = snapshot_status(*controller);
    (void)register_shortcut(app, status.enabled, status.shortcut);
    create_tray(app);
}

}  // namespace vistelo::clipboard_auto_pin
