/*
 * Gives the auto-pin tests a whole small program: commands go in as JSON text through call, and
 * the results are read back from the state file, the controller and the shell's recorded events
 * and operations. The constructor clears the stored state before anything reads it, adds the main
 * window, registers the controller and then the commands. Tests change stored settings with store
 * and follow it with apply_settings where the controller must know of the change.
 */
#pragma once
// Clipboard auto-pin over the in-memory shell: a main window, the controller as the start
// registers it (its worker body kept, not run), a command dispatcher and a fresh state.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <system_error>

#include "common/json/json.hpp"
#include "common/paths/paths.hpp"
#include "src/commands/clipboard_auto_pin/commands.hpp"
#include "src/commands/clipboard_auto_pin/controller.hpp"
#include "src/commands/state/app_state.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::clipboard_auto_pin::test {

struct World {
    shell::HeadlessShell shell;
    dispatch::Runtime runtime;
    dispatch::StateRegistry states;
    // Holds the three members above and is used by the dispatcher below, so the declaration order
    // is also the order in which they must be built.
    dispatch::App app{shell, runtime, states};
    dispatch::CommandTable table;
    dispatch::Dispatcher dispatcher{table, app};
    ClipboardAutoPinController* controller = nullptr;
    int worker_launches = 0;

    World() {
        std::error_code ec;
        std::filesystem::remove(*paths::app_data_path(state::kStateFileName), ec);
        shell.add_window("main", false);
        manage_clipboard_auto_pin(states);
        controller = states.find<ClipboardAutoPinController>();
        // Replaced before a command can start the worker. The body is dropped and the start
        // counted, so cycles run when a test calls them; the lambda holds this, so a World must
        // stay where it was built.
        controller->launch_worker = [this](std::function<void()>) { ++worker_launches; };
        register_clipboard_auto_pin_commands(table);
    }

    // The compact answer, or "error: " + the failure.
    std::string call(std::string name, const std::string& args = "{}") {
        auto parsed = json::parse(args);
        if (!parsed) return "bad test arguments";
        // The answer may come after the dispatch returns, so get waits for it. The responder
        // refers to this local promise and must be used once, as a second set_value throws.
        std::promise<dispatch::Answer> done;
        auto answer = done.get_future();
        dispatcher.dispatch_command(dispatch::CommandCall{std::move(name), dispatch::CallBody::from_json(std::move(*parsed)),
                                                     "main",
                                                     dispatch::Responder([&](dispatch::Answer a) { done.set_value(std::move(a)); })});
        const dispatch::Answer a = answer.get();
        return a ? json::write_compact(*a) : "error: " + a.error();
    }

    void store(const std::function<void(state::AppState&)>& change) { ASSERT_TRUE(state::update_app_state(change)); }
    state::AppState stored() const { return state::read_app_state(); }
    ClipboardAutoPinStatus status() { return snapshot_status(*controller); }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : shell.events()) names.push_back(e.event);
        return names;
    }
    std::size_t events_named(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& e : shell.events()) n += e.event == name;
        return n;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& e : shell.events()) {
            if (e.event == kToastEvent) out.push_back(e.payload.as_string());
        }
        return out;
    }
    // Operations recorded since `from` (an earlier operations().size()).
    std::vector<std::string> operations_since(std::size_t from) const {
        // One copy supplies both iterators, and the clamp keeps a too large from within the list,
        // giving an empty result.
        auto ops = shell.operations();
        return {ops.begin() + static_cast<std::ptrdiff_t>(std::min(from, ops.size())), ops.end()};
    }
};

}  // namespace vistelo::clipboard_auto_pin::test
