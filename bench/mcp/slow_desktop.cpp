// A desktop stand-in that acknowledges after MCP_SLOW_DESKTOP_MS milliseconds (default 200),
// so a waiting tool call holds the server for a known time.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/automation/request_reader.hpp"
#include "common/automation/result.hpp"
#include "common/paths/paths.hpp"

using namespace vistelo;

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--vistelo-automation-request") != 0) return 3;
    auto request = automation::read_automation_request(argv[2]);
    if (!request || !request->global().ack_path) return 0;
    const char* delay = std::getenv("MCP_SLOW_DESKTOP_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay ? std::atoi(delay) : 200));
    automation::AutomationResult r;
    r.ok = true;
    r.command = std::string(automation::command_word(*request));
    r.message = "Done.";
    paths::AtomicWriteOptions options;
    options.temp_extension = "ack.tmp";
    return paths::write_file_atomic(*request->global().ack_path, *automation::result_to_pretty_json(r), options) ? 0 : 5;
}
