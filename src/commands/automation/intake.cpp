#include "src/commands/automation/intake.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include "common/automation/request_reader.hpp"
#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/commands/automation/dispatch.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/commands/scanner/fs.hpp"

namespace vistelo::automation {
namespace fs = std::filesystem;

std::optional<std::string> find_automation_request_path(std::span<const std::string> args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == kAutomationFlag) return args[i + 1];
    }
    return std::nullopt;
}

namespace {

// unlink, not remove: a folder named like a marker cannot be read, and it stays.
void remove_marker(const fs::path& marker) { ::unlink(marker.c_str()); }

// The marker's request path, or none when it cannot be read as UTF-8 text or is not a plain
// file of the user's own of at most a path's worth (with room to spare).
std::optional<std::string> read_marker(const fs::path& marker) {
    constexpr std::size_t kMaxMarkerBytes = 64u << 10;
    auto bytes = paths::read_own_regular_file(marker, kMaxMarkerBytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    return std::string(text::trim_unicode_white_space(*bytes));
}

bool starts_with_dashes(std::string_view arg) { return arg.starts_with("--"); }

// The files and folders a request names, in their one stored form; a relative one (never
// written by the console client) is taken from the request file's folder.
void normalise_request_paths(AutomationRequest& request, const std::string& request_path) {
    const std::string base = fs::path(request_path).parent_path().string();
    auto fix = [&base](std::string& p) { p = paths::absolute_normal(p, base); };
    auto fix_optional = [&fix](std::optional<std::string>& p) {
        if (p) fix(*p);
    };
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, AutomationRequest::Show>) {
                fix_optional(r.image);
                fix_optional(r.folder);
                // A file inside the folder, named from it.
                if (r.select && r.folder) *r.select = paths::absolute_normal(*r.select, *r.folder);
            } else if constexpr (std::is_same_v<R, AutomationRequest::Compare>) {
                fix(r.a_path);
                fix(r.b_path);
            } else if constexpr (std::is_same_v<R, AutomationRequest::Pin>) {
                fix_optional(r.image);
            } else if constexpr (std::is_same_v<R, AutomationRequest::Board>) {
                for (auto& image : r.images) fix(image);
                fix_optional(r.folder);
            } else if constexpr (std::is_same_v<R, AutomationRequest::DirCompare>) {
                fix(r.a_dir);
                fix(r.b_dir);
            }
        },
        request.command);
}

std::optional<AutomationRequest> read_request(const std::string& request_path) {
    auto request = read_automation_request(request_path);
    if (!request) return std::nullopt;  // the reason reaches no one
    normalise_request_paths(*request, request_path);
    return std::move(*request);
}

enum class Outcome { Dispatched, Unreadable, NoFlag };

Outcome dispatch_flagged_request(dispatch::App& app, PendingAutomationRequests& pending,
                                 std::span<const std::string> args) {
    auto request_path = find_automation_request_path(args);
    if (!request_path) return Outcome::NoFlag;
    auto request = read_request(*request_path);
    if (!request) return Outcome::Unreadable;
    remove_handoff_markers(*request_path);
    dispatch_automation_request(app, pending, std::move(*request));
    return Outcome::Dispatched;
}

}  // namespace

bool is_handoff_marker_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "handoff";
}

std::optional<fs::path> automation_handoff_dir() {
    auto dir = paths::private_cache_dir("automation-requests/handoffs", false);
    if (!dir) return std::nullopt;
    return *dir;
}

std::vector<fs::path> list_handoff_markers(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (text::is_valid_utf8(name) && is_handoff_marker_name(name)) out.push_back(it->path());
    }
    return out;
}

bool queue_external_open_paths(dispatch::App& app, std::span<const std::string> args) {
    std::vector<std::string> batch;
    bool skip_next = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (skip_next) {
            skip_next = false;
            continue;
        }
        if (arg == kAutomationFlag) {
            skip_next = true;
            continue;
        }
        if (starts_with_dashes(arg)) continue;
        // Folders go to the page too: its batch opens a folder in Browse.
        if (image::probe_image_file(arg) || scanner::is_directory(arg)) batch.push_back(arg);
    }
    auto* pending = app.states.find<PendingExternalOpenPaths>();
    if (pending == nullptr || batch.empty()) return false;
    append_paths(*pending, std::move(batch));
    if (app.shell.has_window("main")) app.shell.emit("external-open:paths-available", json::Value(nullptr));
    raise_main_window(app);
    return true;
}

bool drain_automation_handoffs(dispatch::App& app, PendingAutomationRequests& pending) {
    const auto dir = automation_handoff_dir();
    if (!dir) return false;
    auto markers = list_handoff_markers(*dir);
    std::sort(markers.begin(), markers.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    std::vector<AutomationRequest> requests;
    for (const auto& marker : markers) {
        auto request_path = read_marker(marker);
        remove_marker(marker);  // consumed whether or not it named anything
        if (!request_path) continue;
        if (auto request = read_request(*request_path)) requests.push_back(std::move(*request));
    }
    // Every marker is gone before the first request runs, so a request that re-enters the
    // intake never meets its own marker.
    for (auto& request : requests) dispatch_automation_request(app, pending, std::move(request));
    return !requests.empty();
}

void remove_handoff_markers(const std::string& request_path) {
    const auto dir = automation_handoff_dir();
    if (!dir) return;
    for (const auto& marker : list_handoff_markers(*dir)) {
        auto named = read_marker(marker);
        if (!named || *named != request_path) continue;
        remove_marker(marker);
    }
}

void handle_start_arguments(dispatch::App& app, std::span<const std::string> given) {
    auto* pending = app.states.find<PendingAutomationRequests>();
    if (pending == nullptr) {
        raise_main_window(app);
        return;
    }
    // The page loads pictures by absolute path: "vistelo pics" must reach it as the folder
    // the user typed it in, as a later launch's arguments do.
    std::error_code ec;
    const auto args = resolve_launch_arguments(given, fs::current_path(ec).string());
    if (dispatch_flagged_request(app, *pending, args) != Outcome::NoFlag) return;
    if (queue_external_open_paths(app, args)) return;
    if (drain_automation_handoffs(app, *pending)) return;
    raise_main_window(app);
}

void handle_second_instance(dispatch::App& app, std::span<const std::string> forwarded, const std::string& cwd) {
    auto* pending = app.states.find<PendingAutomationRequests>();
    if (pending == nullptr) return;
    const auto args = resolve_launch_arguments(forwarded, cwd);
    if (dispatch_flagged_request(app, *pending, args) == Outcome::Dispatched) return;
    if (queue_external_open_paths(app, args)) return;
    if (drain_automation_handoffs(app, *pending)) return;
    raise_main_window(app);
}

std::vector<std::string> resolve_launch_arguments(std::span<const std::string> args, const std::string& cwd) {
    std::vector<std::string> out(args.begin(), args.end());
    auto resolve = [&cwd](std::string& arg) { arg = paths::absolute_normal(arg, cwd); };
    // The flag's value is the request path wherever the flag stands (the first one counts);
    // every other argument that is not an option names a file to open.
    bool request_seen = false;
    bool value_next = false;
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (value_next) {
            value_next = false;
            if (!request_seen) {
                request_seen = true;
                resolve(out[i]);
            }
            continue;
        }
        if (out[i] == kAutomationFlag) {
            value_next = true;
            continue;
        }
        if (!starts_with_dashes(out[i])) resolve(out[i]);
    }
    return out;
}

}  // namespace vistelo::automation
