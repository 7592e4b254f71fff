/*
 * Turns a command line into one automation request in two passes. The first steps over leading
 * global options to find the command word; the second takes the global options out wherever they
 * stand, so the command's own parser gets just the arguments left over. Failures travel as
 * CliError inside std::expected, and cli_error_to_result gives such an error the shape of an
 * ordinary result with ok false.
 */
#include "cli/src/automation/invocation.hpp"

#include <sys/stat.h>

#include <array>

#include "cli/src/automation/commands.hpp"
#include "common/paths/paths.hpp"
#include "common/text/text.hpp"

namespace vistelo::cli {

CliError cli_error(std::string_view command, std::string_view error_code, std::string_view message) {
    return CliError{text::utf8_lossy(command), std::string(error_code), text::utf8_lossy(message), std::nullopt};
}

CliError cli_error(std::string_view command, std::string_view error_code, std::string_view message,
                   std::string_view path) {
    CliError e = cli_error(command, error_code, message);
    e.path = text::utf8_lossy(path);
    return e;
}

AutomationResult cli_error_to_result(const CliError& error) {
    AutomationResult r;
    r.ok = false;
    r.command = error.command;
    r.message = error.message;
    r.error_code = error.error_code;
    r.path = error.path;
    return r;
}

// The value is copied out and the list stays as it was, so the caller must skip or erase both
// entries. For {"--label", "--json"} and index 0 the next text starts with "--", which gives
// missing_value; a single dash, as in "-5", is accepted as a value.
CliResult<std::string> take_option_value(const Invocation& invocation, std::size_t index, std::string_view option) {
    if (index + 1 < invocation.args.size()) {
        const std::string& v = invocation.args[index + 1];
        if (!v.starts_with("--")) return v;
    }
    return std::unexpected(cli_error(invocation.command, "missing_value", std::string(option) + " requires a value."));
}

std::filesystem::path resolve_cli_path(const std::filesystem::path& working_dir, std::string_view value) {
    return paths::absolute_normal(value.empty() ? "." : value, working_dir.native());
}

namespace {

constexpr std::array<std::string_view, 5> kSingleGlobals{"--json", "--wait", "--no-wait", "--focus", "--no-focus"};

bool is_single_global(std::string_view a) {
    for (auto g : kSingleGlobals)
        if (a == g) return true;
    return false;
}

bool is_valued_global(std::string_view a) { return a == "--label" || a == "--output-dir"; }

CliError missing_command() {
    return cli_error("unknown", "missing_command",
                     "Expected one of: show, compare, pin, board, dir-compare, snapshot, clipboard-watch.");
}

}  // namespace

CliResult<AutomationRequest> parse_invocation(Invocation inv) {
    if (inv.args.empty()) return std::unexpected(missing_command());

    std::size_t i = 0;
    for (;;) {
        if (i >= inv.args.size()) return std::unexpected(missing_command());
        const std::string& a = inv.args[i];
        if (is_single_global(a)) {
            i += 1;
        } else if (is_valued_global(a)) {
            // Steps over the option and its value without looking at the value. For {"--label"}
            // alone, i becomes 2 with one argument present, so the bounds test at the top of the
            // loop ends in missing_command. The value rule itself is applied in the second pass.
            i += 2;
        } else {
            // A text with a single dash, such as "-x", passes this test, becomes the command word
            // and ends as unknown_command.
            if (a.size() >= 2 && a.starts_with("--"))
                return std::unexpected(cli_error("unknown", "unknown_argument", "Unknown global argument before command: " + a));
            break;
        }
    }
    inv.command = inv.args[i];
    // Removing the word joins what stood before and after it: {"--label", "a", "show", "b.png"}
    // becomes {"--label", "a", "b.png"}, so one loop can handle global options on both sides of
    // the command.
    inv.args.erase(inv.args.begin() + static_cast<std::ptrdiff_t>(i));

    std::vector<std::string> rest;
    // For opposite flags the last one wins: "--wait --no-wait" leaves wait false. Global flags go
    // before command options are read, so "--view --json fit" reaches the command parser as
    // "--view fit".
    for (std::size_t k = 0; k < inv.args.size(); ++k) {
        const std::string& a = inv.args[k];
        if (a == "--json") {
            inv.global.json = true;
        } else if (a == "--wait") {
            inv.global.wait = true;
        } else if (a == "--no-wait") {
            inv.global.wait = false;
        } else if (a == "--focus") {
            inv.global.focus = true;
        } else if (a == "--no-focus") {
            inv.global.focus = false;
        } else if (a == "--label") {
            auto v = take_option_value(inv, k, a);
            if (!v) return std::unexpected(v.error());
            inv.global.label = std::move(*v);
            ++k;
        } else if (a == "--output-dir") {
            auto v = take_option_value(inv, k, a);
            if (!v) return std::unexpected(v.error());
            const auto p = resolve_cli_path(inv.working_dir, *v);
            // Only an existing path that is no directory is refused. A path that stat cannot find
            // passes, because write_request creates the folder later.
            struct stat st{};
            if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                return std::unexpected(
                    cli_error(inv.command, "invalid_output_dir", "--output-dir must be a directory.", p.native()));
            inv.global.output_dir = p.native();
            ++k;
        } else {
            rest.push_back(a);
        }
    }
    inv.args = std::move(rest);

    const std::string& w = inv.command;
    if (w == "show") return parse_show(inv);
    if (w == "compare") return parse_compare(inv);
    if (w == "pin") return parse_pin(inv);
    if (w == "board") return parse_board(inv);
    if (w == "dir-compare") return parse_dir_compare(inv);
    if (w == "snapshot") return parse_snapshot(inv);
    if (w == "clipboard-watch") return parse_clipboard_watch(inv);
    return std::unexpected(cli_error(w, "unknown_command", "Unknown Vistelo CLI command: " + w));
}

}  // namespace vistelo::cli
