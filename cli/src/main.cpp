// Entry of the console client: help and version are answered here, "mcp" goes to the MCP
// server, every other line is one automation request.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/src/automation/launch.hpp"
#include "cli/src/automation/run.hpp"
#include "cli/src/mcp_stdio/server.hpp"
#include "common/paths/paths.hpp"

namespace {

using vistelo::paths::write_all;

int print(std::string text, int status) {
    text.push_back('\n');
    // Output that cannot be delivered is a failed run, whatever the command did (a closed
    // stdout gives EPIPE, not a signal).
    if (write_all(STDOUT_FILENO, text) != 0) return status == 0 ? 1 : status;
    return status;
}

int run_mcp_server() {
    auto served = vistelo::cli::mcp::serve_mcp_stdio();
    if (served) return 0;
    (void)write_all(STDERR_FILENO, "Vistelo MCP server failed: " + served.error() + "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vistelo::cli;
    install_signal_policy();
    std::vector<std::string> args(argv + 1, argv + argc);
    switch (classify_entry(args)) {
        case EntryAction::Help: return print(std::string(kHelpText), 0);
        case EntryAction::Version:
            return print(std::string(kProductName) + " " + std::string(kVersion), 0);
        case EntryAction::VersionJson:
            return print(R"({"name":"Vistelo","ok":true,"version":")" + std::string(kVersion) + "\"}", 0);
        case EntryAction::Mcp: return run_mcp_server();
        case EntryAction::Run: break;
    }
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd = ".";
    auto outcome = run_cli(args, cwd);
    return print(std::move(outcome.text), outcome.status);
}
