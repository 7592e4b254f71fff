#pragma once
// An application around the automation area for tests: the in-memory shell with a main
// window, a run time, and the shared states as the start routine registers them.
#include <filesystem>
#include <string>
#include <string_view>
#include <stdexcept>
#include <system_error>

#include "common/automation/request_reader.hpp"
#include "common/paths/paths.hpp"
#include "src/commands/automation/pending_queues.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/shell/headless/headless_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::automation::test {

struct World {
    shell::HeadlessShell shell;
    dispatch::Runtime runtime;
    dispatch::StateRegistry states;
    dispatch::App app{shell, runtime, states};

    explicit World(bool with_main = true, bool with_queues = true) {
        if (with_main) shell.add_window("main", false);
        if (with_queues) manage_pending_queues(states);
        // One cache root serves the whole test program: every case starts without markers.
        std::error_code ec;
        std::filesystem::remove_all(paths::resolve_cache_root() / "automation-requests", ec);
    }
    PendingAutomationRequests& pending() { return *states.find<PendingAutomationRequests>(); }
    PendingExternalOpenPaths& paths() { return *states.find<PendingExternalOpenPaths>(); }
    std::size_t queued() { return pending().requests.size(); }
    std::size_t events_named(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : shell.events()) n += e.event == name;
        return n;
    }
    bool raised() {
        for (const auto& op : shell.operations()) if (op == "attention main") return true;
        return false;
    }
};

// A request of one command with its defaults, waiting on `ack` when given.
inline AutomationRequest request_of(AutomationRequest::Variant command, std::optional<std::filesystem::path> ack = {}) {
    AutomationRequest r{std::move(command)};
    if (ack) r.global().ack_path = ack->string();
    return r;
}

// The file form, as vistelo-cli writes it.
inline std::string file_text(const AutomationRequest& r) {
    auto text = request_to_pretty_json(r);
    if (!text) throw std::runtime_error(text.error());
    return *text;
}

// A request file; the text is written as given.
inline std::string write_request(const std::filesystem::path& file, std::string_view json_text) {
    testing::write_file(file, json_text);
    return file.string();
}

inline std::filesystem::path handoff_dir_path() {
    return paths::resolve_cache_root() / "automation-requests" / "handoffs";
}

inline void write_marker(std::string_view name, std::string_view content) {
    std::filesystem::create_directories(handoff_dir_path());
    testing::write_file(handoff_dir_path() / name, content);
}

}  // namespace vistelo::automation::test
