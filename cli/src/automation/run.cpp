/*
 * Sorts a command line into the shapes the entry answers itself and the rest, then carries the
 * rest through parsing, execution and rendering to one text and an exit status. classify_entry
 * looks only at the words and does no work. run_cli turns an error of either stage into the same
 * result form as a success, so one renderer serves them all. Nothing is printed here: the caller
 * writes the text and uses the status.
 */
#include "cli/src/automation/run.hpp"

#include "cli/src/automation/execute.hpp"
#include "cli/src/automation/invocation.hpp"
#include "cli/src/automation/render.hpp"

namespace vistelo::cli {

const std::string_view kHelpText =
    "Vistelo local visual workspace automation\n"
    "\n"
    "Usage:\n"
    "  vistelo-cli [GLOBAL OPTIONS] <COMMAND> [OPTIONS]\n"
    "  vistelo-cli mcp --stdio\n"
    "\n"
    "Commands:\n"
    "  show             Open an image or folder\n"
    "  compare          Compare two images\n"
    "  pin              Pin an image, clipboard image, or current view\n"
    "  board            Arrange images in Free Compare\n"
    "  dir-compare      Compare two directories\n"
    "  snapshot         Export the current visual workspace\n"
    "  clipboard-watch  Control clipboard auto pin\n"
    "  mcp --stdio      Run the MCP stdio server\n"
    "\n"
    "Global options:\n"
    "  --json           Print structured JSON\n"
    "  --wait           Wait for the desktop action ACK (default)\n"
    "  --no-wait        Return after submitting the request\n"
    "  --focus          Focus Vistelo (default)\n"
    "  --no-focus       Do not focus Vistelo\n"
    "  --output-dir     Write request artifacts to a directory\n"
    "  --label          Label the automation request\n"
    "  --version        Print version\n"
    "  --help           Print this help";

EntryAction classify_entry(const std::vector<std::string>& args) {
    const auto is_version = [](const std::string& a) { return a == "-V" || a == "version" || a == "--version"; };
    if (args.size() == 1) {
        const std::string& a = args[0];
        if (a == "-h" || a == "help" || a == "--help") return EntryAction::Help;
        if (is_version(a)) return EntryAction::Version;
        if (a == "mcp") return EntryAction::Mcp;
    } else if (args.size() == 2) {
        if (args[0] == "mcp" && args[1] == "--stdio") return EntryAction::Mcp;
        // The two words may come in either order: "--json -V" and "version --json" both match,
        // while "--json --help" falls through to Run.
        if ((args[0] == "--json" && is_version(args[1])) || (args[1] == "--json" && is_version(args[0])))
            return EntryAction::VersionJson;
    }
    return EntryAction::Run;
}

RunOutcome run_cli(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                   const Platform& platform) {
    Invocation inv{args, working_dir, {}, {}};
    auto request = parse_invocation(std::move(inv));
    // Without a parsed request there is no output choice to read, so this error is rendered in
    // JSON mode even when the line has no --json.
    if (!request) return {2, render_result(cli_error_to_result(request.error()), true)};
    const bool json_mode = request->global().json;
    auto result = execute_request(*request, platform);
    if (!result) return {1, render_result(cli_error_to_result(result.error()), json_mode)};
    // Execution can return a result that itself reports failure; it exits with 1 like an execution
    // error but keeps its own content.
    return {result->ok ? 0 : 1, render_result(*result, json_mode)};
}

}  // namespace vistelo::cli
