/*
 * Turns images newly copied to the clipboard into pinned windows, one at a time on a worker
 * thread. run_worker waits for a wake-up or a timeout and then runs one cycle, which drops out
 * early when the feature is not listening, the change number is old, or the picture was pinned
 * recently. What is left is stored as a PNG, placed and posted as a pin order, whose answer the
 * cycle awaits. The controller's mutex is taken for short reads and writes of its fields and
 * released before shell calls. Success updates the recent keys and status; a failed store or pin
 * order is reported as the status error.
 */
#include "src/commands/clipboard_auto_pin/worker.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>

#include "common/text/text.hpp"
#include "common/time/unix_time.hpp"
#include "src/commands/external_input/clipboard_png.hpp"
#include "src/commands/pin/pin_geometry.hpp"

namespace vistelo::clipboard_auto_pin {

namespace {

// Lowest byte first whatever the machine's own order: 800 in four bytes is 20 03 00 00.
void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

pin::PinCorner corner_of(PinPosition p) {
    switch (p) {
        case PinPosition::top_left: return pin::PinCorner::top_left;
        case PinPosition::top_right: return pin::PinCorner::top_right;
        case PinPosition::bottom_left: return pin::PinCorner::bottom_left;
        case PinPosition::center: return pin::PinCorner::center;
        // Automatic shares the bottom-right corner, which also serves when the pointer is unknown.
        case PinPosition::bottom_right:
        case PinPosition::automatic: break;
    }
    return pin::PinCorner::bottom_right;
}

bool contains(const std::deque<std::string>& list, const std::string& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// The status is built under the lock but sent after its release. The recent keys stay untouched,
// so copying the same picture again gets a new attempt.
void record_failure(shell::Shell& shell, ClipboardAutoPinController& controller, std::string text) {
    ClipboardAutoPinStatus status;
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        controller.fields.error = std::move(text);
        status = build_status(controller.fields);
    }
    emit_status(shell, status);
}

}  // namespace

std::string change_stamp(std::uint64_t change, const shell::ClipboardImage& image) {
    return std::to_string(change) + ":image:" + std::to_string(image.width) + ":" + std::to_string(image.height) +
           ":" + std::to_string(image.rgba.size());
}

std::string image_digest(const shell::ClipboardImage& image) {
    std::string header;
    // The dimensions go in first so that equal bytes in another shape, say 2 by 8 against 4 by 4,
    // give a different digest.
    put_le(header, image.width, 4);
    put_le(header, image.height, 4);
    put_le(header, image.rgba.size(), 8);
    const std::string_view pieces[] = {
        header, std::string_view(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size())};
    // Sixteen hex digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(text::siphash13(0, 0, pieces)));
    return hex;
}

void remember_recent_key(std::deque<std::string>& list, std::string key) {
    // A key already present keeps its place, so its age counts from when it was first added, not
    // last seen.
    if (contains(list, key)) return;
    list.push_back(std::move(key));
    while (list.size() > kRecentKeys) list.pop_front();
}

Placement plan_placement(PinPosition position, std::uint32_t pin_number, std::optional<shell::PointerState> cursor,
                         std::span<const shell::MonitorInfo> monitors) {
    Placement p;
    p.corner = corner_of(position);
    if (position != PinPosition::automatic || !cursor) {
        p.cascade_index = pin_number;
        return p;
    }
    // The monitor whose pixels hold the pointer, its taskbar included.
    const shell::MonitorInfo* under = nullptr;
    for (const auto& m : monitors) {
        const auto& b = m.bounds;
        // The right and bottom edges are exclusive: with monitors at 0 and 1920, each 1920 wide, x
        // = 1920 belongs to the second alone.
        if (b.x <= cursor->x && cursor->x < double(b.x) + b.width && b.y <= cursor->y &&
            cursor->y < double(b.y) + b.height) {
            under = &m;
            break;
        }
    }
    if (under == nullptr) under = pin::primary_monitor(monitors);
    // A missing monitor or a scale of zero or less counts as 1, which keeps the divisions below
    // valid.
    const double scale = under != nullptr && under->scale_factor > 0 ? under->scale_factor : 1.0;
    // With scale 1.5 a pointer at 3000, 1500 becomes 2000, 1000. The work area is divided by the
    // same scale, so both stay comparable.
    p.anchor = pin::Anchor{cursor->x / scale, cursor->y / scale, std::nullopt};
    if (under != nullptr) {
        const auto& a = under->work_area;
        p.anchor->area = pin::FRect{a.x / scale, a.y / scale, a.width / scale, a.height / scale};
    }
    p.scale_factor = scale;
    return p;
}

void run_worker_cycle(dispatch::App& app, ClipboardAutoPinController& controller, const Sleep& sleep) {
    shell::Shell& shell = app.shell;
    std::optional<std::uint64_t> last_seen;
    bool listening = false;
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        listening = controller.fields.enabled && !controller.fields.paused;
        last_seen = controller.fields.last_observed_change_id;
    }
    // The next pin's page loads while nothing is copied, so that a copy waits only for its picture.
    shell.keep_pin_page_ready(listening);
    // Leaving here keeps the observed number as it was, so a copy made while paused still looks
    // new on resuming unless the baseline is recorded again.
    if (!listening) return;
    const std::uint64_t change = shell.clipboard_change_count();
    // An empty last_seen equals no number, so without a baseline the present clipboard content is
    // treated as new.
    if (last_seen == change) return;
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        // Marked before the content is examined, so text, an unreadable image or a failed pin is
        // not tried again at every wake-up.
        controller.fields.last_observed_change_id = change;
    }
    if (!shell.clipboard_has_image()) return;
    // Read before the delay, so the pin lands where the pointer was around the time of the copy,
    // not where it moved since.
    auto pointer = shell.pointer_state();
    // Programs often offer the image a moment after they take the clipboard.
    sleep(kSettleDelay);
    auto image = shell.read_clipboard_image();
    if (!image) return;
    // The number dates from before the delay, the picture from after it. If a newer copy slipped
    // in between, the next cycle sees its number, and the digest stops a second pin of the same
    // picture.
    std::string stamp = change_stamp(change, *image);
    // The digest is taken while the picture is encoded in memory; nothing is written before the
    // check, so a picture pinned recently still leaves no file.
    auto digest_job = std::async(std::launch::async, [&image] { return image_digest(*image); });
    auto png = external_input::encode_clipboard_png(image->width, image->height, image->rgba);
    std::string digest = digest_job.get();
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        // The digest catches the same picture copied again under a new change number, which the
        // stamp alone would miss.
        if (contains(controller.fields.recent_change_stamps, stamp) ||
            contains(controller.fields.recent_image_digests, digest)) {
            return;
        }
    }
    // The raw pixels are no longer needed once encoded and hashed; they are freed before the file
    // is written and the pin awaited.
    image.reset();
    // An encoding error is passed on as the path's error, so both failures are reported at one
    // place.
    auto path = png ? external_input::store_clipboard_png(*png) : std::unexpected(std::move(png.error()));
    png = {};
    if (!path) return record_failure(shell, controller, path.error());
    std::uint32_t number = 0;
    PinPosition position = PinPosition::bottom_right;
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        // The number is taken before the pin exists, so a failed pin uses one up. The position is
        // read this late so that a change made during the delay still counts.
        number = controller.fields.pin_counter++;
        position = controller.fields.position;
    }
    const Placement placement =
        plan_placement(position, number, pointer ? std::optional(*pointer) : std::nullopt, shell.monitors());
    pin::PinRequest request;
    request.image = *path;
    request.opacity = 1.0;
    request.always_on_top = true;
    request.focus = false;
    request.position = placement.corner;
    auto reply = pin::post_pin_order(pin::PinEnv{&shell, &app.runtime.timers()}, std::move(request), placement.anchor,
                                     placement.cascade_index, placement.scale_factor);
    pin::PinOutcome outcome;
    try {
        // Blocks until the order is answered; a promise dropped without an answer shows up as
        // std::future_error.
        outcome = reply.get();
    } catch (const std::future_error&) {
        return record_failure(shell, controller, std::string(kPinDidNotReturn));
    }
    if (const auto* failed = std::get_if<pin::PinFailed>(&outcome)) {
        return record_failure(shell, controller, failed->text);
    }
    if (!std::holds_alternative<pin::Pinned>(outcome)) {
        return record_failure(shell, controller, std::string(kPinDidNotReturn));
    }
    ClipboardAutoPinStatus status;
    {
        auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
        auto& f = controller.fields;
        // Stored once the pin is confirmed, and under one lock with the status fields, so that a
        // snapshot cannot show half of the update.
        remember_recent_key(f.recent_change_stamps, std::move(stamp));
        remember_recent_key(f.recent_image_digests, std::move(digest));
        f.last_processed_change_id = change;
        f.last_pinned_at = unix_time::now_ms();
        f.error.reset();
        status = build_status(f);
    }
    emit_status(shell, status);
}

// The callback and the endless loop hold the controller by reference, so it must outlive both.
void run_worker(dispatch::App app, ClipboardAutoPinController& controller) {
    // The shell's clipboard owner-change handler is the listener: it only signals.
    app.shell.set_clipboard_change_callback([&controller] { controller.wake.notify(); });
    const Sleep sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    for (;;) {
        // A timeout also runs a cycle, so a change that sent no signal is still found by its
        // number. Surplus wake-ups end at the change number comparison.
        controller.wake.wait_for(kWakeInterval);
        try {
            run_worker_cycle(app, controller, sleep);
        } catch (const std::exception&) {
            // A shell whose main loop is going away breaks its answers; the next wake tries again.
        }
    }
}

}  // namespace vistelo::clipboard_auto_pin
