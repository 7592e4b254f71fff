#include "src/app/exit_check_command.hpp"

#include <thread>

#include "src/commands/clipboard_auto_pin/controller.hpp"

namespace vistelo::exit_check {

Host host_for(dispatch::App app) {
    shell::Shell* shell = &app.shell;
    dispatch::StateRegistry* states = &app.states;
    return Host{
        // A paused auto-pin counts as enabled: the tray can still resume it.
        .auto_pin_enabled = [states]() -> std::optional<bool> {
            auto* controller = states->find<clipboard_auto_pin::ClipboardAutoPinController>();
            if (controller == nullptr) return std::nullopt;
            return clipboard_auto_pin::snapshot_status(*controller).enabled;
        },
        .window_labels = [shell] { return shell->window_labels(); },
        .is_visible = [shell](const std::string& label) { return shell->is_window_visible(label); },
        .exit = [shell](int code) { shell->exit(code); },
        .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

void register_exit_check_command(dispatch::CommandTable& table) {
    table.wire("exit_if_no_visible_content_windows", [](dispatch::CallContext& call) -> dispatch::Answer {
        // Answers at once; the check runs 180 ms later on its own thread.
        if (!start_exit_check(host_for(call.app()))) {
            return std::unexpected("unable to start the exit check");
        }
        return json::Value();
    });
}

}  // namespace vistelo::exit_check
