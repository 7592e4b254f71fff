/*
 * Hands a parsed request to the desktop program and reports the outcome. execute_request writes
 * the request to a file, finds the program, makes sure a new one would have a display, and
 * launches it with the file's path. If the request asks to wait, wait_for_ack then polls for an
 * answer file until it can be read, the launch fails or time runs out. Otherwise synthesize_result
 * words a result from the request alone. Errors after the write carry the path of the request or
 * of the answer.
 */
#include "cli/src/automation/execute.hpp"

#include <cerrno>
#include <thread>

#include "cli/src/automation/launch.hpp"
#include "cli/src/automation/request_writer.hpp"
#include "cli/src/automation/session.hpp"
#include "common/paths/paths.hpp"
#include "common/text/text.hpp"

namespace vistelo::cli {

namespace fs = std::filesystem;
using namespace automation;

// Gives the last component for use in messages: "/a/b/" becomes "b". A path whose last part says
// nothing by itself is returned whole, such as "photos/..".
std::string path_label(std::string_view path) {
    std::string_view p = path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    // Nothing is left when the path was empty or only slashes, so "/" stays "/".
    if (p.empty()) return std::string(path);
    const auto slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last == "." || last == "..") return std::string(path);
    return std::string(last);
}

// Words the result from what was asked, without hearing from the program. Its ok means that the
// request was handed over, not that it was carried out.
AutomationResult synthesize_result(const AutomationRequest& request, const fs::path& request_path) {
    AutomationResult r;
    r.ok = true;
    r.command = std::string(command_word(request));
    // File names on Linux may hold bytes that are not UTF-8, so labels are converted before they
    // enter the message.
    const auto label = [](const std::string& p) { return text::utf8_lossy(path_label(p)); };
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, AutomationRequest::Show>) {
                if (c.image) {
                    r.workspace = "free-compare";
                    r.message = "Opened Vistelo Free Compare for " + label(*c.image) + ".";
                } else if (c.folder) {
                    r.workspace = "browse";
                    r.message = "Opened Vistelo Browse for " + label(*c.folder) + ".";
                } else {
                    r.workspace = "browse";
                    r.message = "Opened Vistelo Browse.";
                }
            } else if constexpr (std::is_same_v<T, AutomationRequest::Compare>) {
                r.workspace = "compare";
                r.message = "Opened Vistelo Folder Compare for " + label(c.a_path) + " and " + label(c.b_path) + " in " +
                            std::string(word_of(c.mode)) + " mode.";
            } else if constexpr (std::is_same_v<T, AutomationRequest::Pin>) {
                r.workspace = "pin";
                // parse_pin lets exactly one source through, so the last branch stands for
                // --current.
                if (c.image) r.message = "Pinned " + label(*c.image) + " in Vistelo.";
                else if (c.clipboard) r.message = "Pinned the clipboard image in Vistelo.";
                else r.message = "Pinned the current Vistelo view.";
            } else if constexpr (std::is_same_v<T, AutomationRequest::Board>) {
                r.workspace = "free-compare";
                if (c.folder) r.message = "Opened Vistelo Free Compare from " + label(*c.folder) + ".";
                else r.message = "Opened Vistelo Free Compare with " + std::to_string(c.images.size()) + " image(s).";
            } else if constexpr (std::is_same_v<T, AutomationRequest::DirCompare>) {
                r.workspace = "compare";
                r.message = "Opened Vistelo Folder Compare for directories " + label(c.a_dir) + " and " + label(c.b_dir) + ".";
            } else if constexpr (std::is_same_v<T, AutomationRequest::Snapshot>) {
                // Without --workspace the result's workspace is left as it was.
                if (c.workspace) r.workspace = std::string(word_of(*c.workspace));
                r.message = "Submitted Vistelo snapshot request via " + text::utf8_lossy(request_path.native()) + ".";
            } else {
                // Takes whatever alternative is not named above, and so needs an action member; a
                // new command without one would fail to compile here.
                r.message = "Updated Vistelo clipboard auto pin: " + std::string(word_of(c.action)) + ".";
            }
        },
        request.command);
    return r;
}

namespace {

// Far above any real acknowledgement.
constexpr std::size_t kMaxAckBytes = 16u << 20;

// An answer that exists but does not decode is final and is not read again. The answer file
// therefore has to appear complete, since a half-written one would end the wait with this error.
CliResult<AutomationResult> decode_ack(std::string_view command, const fs::path& ack_path, const std::string& bytes) {
    auto result = decode_automation_result(bytes);
    if (!result)
        return std::unexpected(cli_error(command, "ack_decode_failed",
                                         "Unable to decode automation ACK: " + result.error().text(), ack_path.native()));
    return std::move(*result);
}

CliResult<AutomationResult> ack_read_failed(std::string_view command, const fs::path& ack_path, const std::string& why) {
    return std::unexpected(cli_error(command, "ack_read_failed", "Unable to read automation ACK: " + why, ack_path.native()));
}

}  // namespace

// Each round reads the answer first, then looks for a failed start, and only then at the clock.
// The answer is thus read at least once, and one that arrived during the last sleep still counts.
// An empty failed_start leaves only the file and the clock to end the wait.
CliResult<AutomationResult> wait_for_ack(std::string_view command, const fs::path& request_path,
                                         const fs::path& ack_path, const Platform& platform,
                                         const std::function<std::optional<std::string>()>& failed_start) {
    const auto start = platform.steady_now();
    // Read errors come back as text, so an answer that is not there yet is recognised by comparing
    // with the text for ENOENT. If the reader worded that error differently, the first poll would
    // end the wait.
    const std::string missing = paths::os_error_text(ENOENT);
    for (;;) {
        // Only the user's own regular file is an answer, opened without waiting and never
        // through a link: a FIFO or another user's file at that name ends the wait at once.
        auto bytes = paths::read_own_regular_file(ack_path, kMaxAckBytes);
        if (bytes) return decode_ack(command, ack_path, *bytes);
        // Only a missing file means waiting on; any other read error is reported at once.
        if (bytes.error() != missing) return ack_read_failed(command, ack_path, bytes.error());
        if (auto failure = failed_start ? failed_start() : std::nullopt) {
            // It may have answered just before it ended.
            if (auto last = paths::read_own_regular_file(ack_path, kMaxAckBytes)) return decode_ack(command, ack_path, *last);
            return std::unexpected(cli_error(command, "app_launch_failed", *failure, request_path.native()));
        }
        if (platform.steady_now() - start >= kAckTimeout)
            return std::unexpected(cli_error(command, "ack_timeout",
                                             "Timed out waiting for Vistelo to complete the request. Request: " +
                                                 request_path.native(),
                                             ack_path.native()));
        // Without a sleep function from the platform the thread really sleeps.
        if (platform.sleep) platform.sleep(kAckPollInterval);
        else std::this_thread::sleep_for(kAckPollInterval);
    }
}

CliResult<AutomationResult> execute_request(const AutomationRequest& request, const Platform& platform) {
    // Written before the program is looked for, so the launch errors below can name the request
    // file.
    auto written = write_request(request, platform);
    if (!written) return std::unexpected(written.error());
    const std::string command(command_word(request));
    // Pin and clipboard-watch launch without focus even when the request's global focus option is
    // set.
    const bool always_unfocused = std::holds_alternative<AutomationRequest::Pin>(request.command) ||
                                  std::holds_alternative<AutomationRequest::ClipboardWatch>(request.command);
    const bool focus = request.global().focus && !always_unfocused;
    auto program = locate_desktop_program();
    if (!program)
        return std::unexpected(
            cli_error(command, "app_launch_failed", program.error(), written->request_path.native()));
    // A running program takes the request whatever our environment; one to be started needs a display.
    std::optional<std::vector<std::string>> env;
    if (!desktop_program_running()) {
        env = start_environment();
        if (!env) return std::unexpected(cli_error(command, "app_launch_failed", kNoDisplay, written->request_path.native()));
    }
    ChildWatch child;
    // env is empty when the program is already running, and a null pointer is then passed in place
    // of an environment.
    auto launched = launch_desktop_app(*program, written->request_path, focus, env ? &*env : nullptr);
    if (!launched)
        return std::unexpected(
            cli_error(command, "app_launch_failed", launched.error(), written->request_path.native()));
    child.watch(*launched);
    // Both are needed: the wish to wait and an answer path from write_request. Otherwise the call
    // returns right after the launch.
    if (request.global().wait && written->ack_path) {
        // A launch that hands over ends with 0; a program that could not start ends otherwise.
        auto failed_start = [&child]() -> std::optional<std::string> {
            const auto status = child.ended();
            // No status means the child has not ended, and 0 means it handed over, so in both
            // cases the wait goes on for the answer file.
            if (!status || *status == 0) return std::nullopt;
            return "Vistelo exited with status " + std::to_string(*status) +
                   " before it answered: check that DISPLAY or WAYLAND_DISPLAY names a display this user can open";
        };
        return wait_for_ack(command, written->request_path, *written->ack_path, platform, failed_start);
    }
    return synthesize_result(request, written->request_path);
}

}  // namespace vistelo::cli
