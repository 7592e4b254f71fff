#pragma once
// The command table and the one dispatcher through which every page command reaches the core.
//
// The 59 rows (name and kind) are fixed data below. A command area attaches its handlers with
// one registration function, e.g.
//     void register_scanner_commands(vistelo::dispatch::CommandTable& table) {
//         table.wire("scan_folder", [](vistelo::dispatch::CallContext& call) -> vistelo::dispatch::Answer {
//             auto folder = call.text("folder");          // convert in the row's argument order;
//             if (!folder) return std::unexpected(folder.error());  // first failure answers
//             auto sort = call.text("sortMode");
//             if (!sort) return std::unexpected(sort.error());
//             return call.runtime().run_blocking([&] { return scan(*folder, *sort); });
//         });
//     }
// declared in the area's own header and called from register_all_commands()
// (src/app/register_commands.cpp: add one line there). A row nobody wired is declined like an
// unknown name, so the shell answers "Command <name> not found"; never wire a made-up result.
//
// Sync rows run on the delivering (main) thread before dispatch_command returns. Task rows
// are moved whole onto the worker pool; the handler converts its arguments there, before it
// takes any lock. Long listing and image work answers from the blocking pool
// (answer_from_blocking_pool), so a burst of it never leaves the other task rows without a
// worker. A handler that throws is stopped at the boundary and the call is answered
// with kHandlerFailedText + the exception text; a PoisonGuard it held becomes poisoned.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/dispatch/responder.hpp"
#include "src/dispatch/runtime.hpp"
#include "src/dispatch/state_registry.hpp"
#include "src/shell/shell.hpp"

namespace vistelo::dispatch {

enum class CommandKind { Sync, Task };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
};

inline constexpr std::size_t kCommandCount = 59;

namespace detail {
inline constexpr CommandKind sync = CommandKind::Sync;
inline constexpr CommandKind task = CommandKind::Task;
}  // namespace detail

inline constexpr std::array<CommandSpec, kCommandCount> kCommandSpecs = [] {
    using detail::sync;
    using detail::task;
    return std::array<CommandSpec, kCommandCount>{{
    // Settings and history
    {"load_app_state", task}, {"save_app_state", task}, {"get_history", task}, {"add_history", task},
    {"clear_history", task}, {"get_folder_position", task}, {"set_folder_position", task},
    {"set_last_image", task},
    // Folders and outside input
    {"scan_folder", task}, {"scan_compare_folder", task}, {"scan_tree_children", task},
    {"get_parent_folder", task}, {"classify_external_paths", task}, {"list_images_in_folders", task},
    {"load_local_multi_image", task}, {"save_clipboard_image_to_temp", task},
    {"register_security_scoped_path", task},
    // Images
    {"get_thumbnail_path", task}, {"get_thumbnail_data_url", task}, {"save_image_transform", task},
    {"get_metadata", task}, {"get_file_identity", task}, {"prepare_compare_pair", task},
    {"cancel_compare_job", task},
    // Pin windows
    {"get_pin_session", task}, {"delete_pin_session", task}, {"save_pin_snapshot", task},
    {"delete_pin_snapshot", task}, {"create_pin_controls_window", sync},
    {"update_pin_controls_layout", sync}, {"start_pin_controls_monitor", sync},
    {"stop_pin_controls_monitor", sync}, {"set_pin_interaction_state", sync},
    {"set_pin_controls_enabled", sync}, {"configure_pin_content_window", sync},
    {"prepare_pin_window_close", sync}, {"set_pin_window_opacity", sync},
    {"start_pin_content_drag", sync},
    // Clipboard auto-pin
    {"get_clipboard_auto_pin_status", sync}, {"set_clipboard_auto_pin_enabled", sync},
    {"set_clipboard_auto_pin_paused", sync}, {"toggle_clipboard_auto_pin_paused", sync},
    {"set_clipboard_auto_pin_shortcut", sync}, {"set_clipboard_auto_pin_position", sync},
    // Automation and agent integration
    {"take_pending_automation_requests", sync}, {"take_pending_external_open_paths", sync},
    {"complete_automation_request", sync}, {"focus_app_process", sync},
    {"get_agent_integration_status", sync}, {"set_agent_integration_enabled", sync},
    {"create_agent_pairing", sync}, {"revoke_paired_agent", sync}, {"authorize_agent_directory", sync},
    {"remove_agent_authorized_directory", sync},
    // Updates, outside links and exit
    {"get_update_channel_info", sync}, {"check_for_update", task}, {"install_update", task},
    {"open_external_url", sync}, {"exit_if_no_visible_content_windows", sync},
    }};
}();

// Index of the row with exactly this name (bytes, case-sensitive). Allocates nothing: the
// length picks a group of at most five candidates; lengths outside 11..34 and 21 compare no
// byte at all.
std::optional<std::size_t> match_command(std::string_view name) noexcept;

// The call's body: as a rule a JSON object with camelCase keys; the shell may also deliver
// raw bytes, on which every keyed argument fails.
struct CallBody {
    json::Value json;
    bool raw_bytes = false;
    std::string bytes;

    static CallBody from_json(json::Value v) { return CallBody{std::move(v), false, {}}; }
    static CallBody from_bytes(std::string b) { return CallBody{{}, true, std::move(b)}; }
};

// One command call as the shell hands it over; the dispatcher takes ownership.
struct CommandCall {
    std::string name;
    CallBody body;
    std::string window_label;  // the calling window
    Responder responder;
};

// The application handle a command reaches: the shell, the run time and the shared states.
struct App {
    shell::Shell& shell;
    Runtime& runtime;
    StateRegistry& states;
};

template <class V>
using Arg = std::expected<V, std::string>;

// What a handler sees of its call, with the argument conversions and their exact sentences:
// "invalid args `KEY` for command `NAME`: REASON".
class CallContext {
public:
    CallContext(std::string_view command, const CallBody& body, std::string_view window_label,
                App& app, Responder* responder = nullptr)
        : command_(command), body_(body), window_label_(window_label), app_(app), responder_(responder) {}

    std::string_view command() const { return command_; }
    std::string_view window_label() const { return window_label_; }
    App& app() const { return app_; }
    shell::Shell& shell() const { return app_.shell; }
    Runtime& runtime() const { return app_.runtime; }

    // Required keyed arguments. JSON null for a required key is a value of the wrong kind.
    Arg<std::string> text(std::string_view key) const;
    Arg<bool> boolean(std::string_view key) const;
    Arg<std::uint32_t> u32(std::string_view key) const;
    Arg<std::uint64_t> u64(std::string_view key) const;
    Arg<std::size_t> usize(std::string_view key) const;  // "word uint"
    Arg<std::int32_t> i32(std::string_view key) const;
    Arg<double> f64(std::string_view key) const;
    Arg<std::vector<std::string>> text_list(std::string_view key) const;
    // Index into `variants` of the JSON string naming one of them.
    Arg<std::size_t> enumeration(std::string_view key,
                                 std::span<const std::string_view> variants) const;
    // A record decoded by its own reader; the reader's message becomes the reason.
    template <class R>
    Arg<R> record(std::string_view key,
                  const std::function<std::expected<R, json::Error>(const json::Value&)>& decode) const {
        auto v = lookup(key, false);
        if (!v) return std::unexpected(v.error());
        auto r = decode(**v);
        if (!r) return std::unexpected(arg_error(key, r.error().message));
        return std::move(*r);
    }

    // Optional keyed arguments: a missing key or JSON null is absent.
    Arg<std::optional<std::string>> optional_text(std::string_view key) const;
    Arg<std::optional<bool>> optional_boolean(std::string_view key) const;
    Arg<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    Arg<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Arg<std::optional<std::size_t>> optional_usize(std::string_view key) const;
    Arg<std::optional<double>> optional_f64(std::string_view key) const;

    // A shared state object by type; `key` only names it in the error text.
    template <class S>
    Arg<S*> shared(std::string_view key) const {
        if (S* s = app_.states.find<S>()) return s;
        return std::unexpected(state_not_managed(key));
    }

    // The full argument error for `key` with `reason`.
    std::string arg_error(std::string_view key, std::string_view reason) const;

    // For long work that must not hold a worker thread while it waits: takes the call's
    // answer out of the dispatcher's hands. What the handler then returns is not delivered;
    // the responder answers the call (kNoAnswerText if it is dropped unanswered).
    Responder answer_later();
    // Runs `work` as one job on the blocking pool and answers the call from there; the worker
    // thread is free at once. Answers as run_handler does when `work` throws.
    Answer answer_from_blocking_pool(std::function<Answer()> work);

private:
    // The member's value; for an optional key, null when absent or JSON null.
    Arg<const json::Value*> lookup(std::string_view key, bool optional) const;
    std::string state_not_managed(std::string_view key) const;

    std::string_view command_;
    const CallBody& body_;
    std::string_view window_label_;
    App& app_;
    Responder* responder_;
};

using Handler = std::function<Answer(CallContext&)>;

class CommandTable {
public:
    // Attaches `handler` to the row `name`. False (with one stderr line) for a name outside
    // the table or a row that is already wired: both are programming faults of an area.
    bool wire(std::string_view name, Handler handler);
    bool is_wired(std::string_view name) const;
    // Null when the row is not wired.
    const Handler* handler(std::size_t index) const;

private:
    std::array<Handler, kCommandCount> handlers_{};
};

class Dispatcher {
public:
    // The table must be fully wired before the first call and not change afterwards.
    Dispatcher(const CommandTable& table, App app) : table_(table), app_(app) {}

    // True when the name is a wired row: the call has been answered (sync) or will be by its
    // task. False when it is declined (unknown name, wrong case or length, row not wired): the
    // call has then been answered with declined_text(name), the shell's not-found text, so the
    // shell has nothing left to do. Never blocks waiting for a task.
    bool dispatch_command(CommandCall call);

    App& app() { return app_; }

private:
    const CommandTable& table_;
    App app_;
};

// The shell's answer to a declined call: "Command " + name + " not found".
std::string declined_text(std::string_view name);

// What `work` answers, or kHandlerFailedText + the text of the exception it throws.
Answer guarded_answer(const std::function<Answer()>& work);

// Runs `handler` for a call and answers it exactly once, turning an exception into an error
// answer. Shared by the sync and task paths.
void run_handler(const Handler& handler, std::string_view command, CommandCall& call, App& app);

}  // namespace vistelo::dispatch
