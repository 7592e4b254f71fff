// A desktop stand-in that acknowledges at once and notes, on the monotonic clock, the moment
// its acknowledgement became visible (right after the rename), in "<ack>.t".
#include <time.h>

#include <cstring>
#include <string>

#include "common/automation/request_reader.hpp"
#include "common/automation/result.hpp"
#include "common/paths/paths.hpp"

using namespace vistelo;

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--vistelo-automation-request") != 0) return 3;
    auto request = automation::read_automation_request(argv[2]);
    if (!request || !request->global().ack_path) return 0;
    automation::AutomationResult r;
    r.ok = true;
    r.command = std::string(automation::command_word(*request));
    r.message = "Done.";
    paths::AtomicWriteOptions options;
    options.temp_extension = "ack.tmp";
    const std::string& ack = *request->global().ack_path;
    if (!paths::write_file_atomic(ack, *automation::result_to_pretty_json(r), options)) return 5;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return paths::write_file_atomic(ack + ".t", std::to_string(ns)) ? 0 : 6;
}
