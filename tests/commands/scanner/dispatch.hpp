#pragma once
// Sends one command through a real dispatcher, run time and in-memory shell, and waits for
// its answer, so tests see the argument conversion and the answer exactly as a page does.
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "common/json/json.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/dispatch/runtime.hpp"
#include "src/dispatch/state_registry.hpp"
#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::testing {

class CommandHarness {
public:
    explicit CommandHarness(const std::function<void(dispatch::CommandTable&)>& register_area) {
        register_area(table_);
    }

    // The compact answer, or "error: " + the rejection; none when the name was declined.
    std::optional<std::string> call(std::string name, const std::string& args_json) {
        auto args = json::parse(args_json);
        if (!args) return "bad test arguments: " + args.error().text();
        std::promise<dispatch::Answer> done;
        auto answer = done.get_future();
        dispatch::CommandCall call{std::move(name), dispatch::CallBody::from_json(std::move(*args)), "main",
                              dispatch::Responder([&done](dispatch::Answer a) { done.set_value(std::move(a)); })};
        if (!dispatcher_.dispatch_command(std::move(call))) return std::nullopt;
        const dispatch::Answer a = answer.get();
        return a ? json::write_compact(*a) : "error: " + a.error();
    }

    shell::HeadlessShell& shell() { return shell_; }
    dispatch::StateRegistry& states() { return states_; }

private:
    shell::HeadlessShell shell_;
    dispatch::Runtime runtime_;
    dispatch::StateRegistry states_;
    dispatch::CommandTable table_;
    dispatch::Dispatcher dispatcher_{table_, dispatch::App{shell_, runtime_, states_}};
};

}  // namespace vistelo::testing
