/*
 * Decides whether the program ends or the main window hides, from two facts read through Host:
 * whether a content window is visible and whether auto-pin is enabled.
 */
#include "src/app/exit_check.hpp"

#include <system_error>
#include <thread>

namespace vistelo::exit_check {

bool is_content_window_label(std::string_view label) {
    if (label == "main" || label == "fullscreen-viewer") return true;
    return label.starts_with("pin-") && !label.starts_with("pin-controls-");
}

namespace {
bool other_content_visible(const Host& host, std::string_view except) {
    for (const auto& label : host.window_labels()) {
        if (label == except || !is_content_window_label(label)) continue;
        if (host.is_visible(label)) return true;
    }
    return false;
}
}  // namespace

void run_exit_check(const Host& host) {
    // Sleeping first means both answers below reflect windows opened or closed during the delay.
    host.sleep(kExitCheckDelay);
    if (auto enabled = host.auto_pin_enabled(); enabled && *enabled) return;
    if (other_content_visible(host, {})) return;
    host.exit(0);
}

bool start_exit_check(Host host) {
    try {
        // The thread owns its Host, but whatever the callbacks point to must outlive this detached
        // thread.
        std::thread([host = std::move(host)] { run_exit_check(host); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool should_hide_main_instead_of_close(const Host& host) {
    if (other_content_visible(host, "main")) return true;
    auto enabled = host.auto_pin_enabled();
    return enabled && *enabled;
}

}  // namespace vistelo::exit_check
