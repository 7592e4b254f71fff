#include "common/product/product.hpp"

#include <signal.h>
#include <unistd.h>

#include "common/paths/paths.hpp"

namespace vistelo::product {

namespace {

bool is_version_word(std::string_view arg) {
    return arg == "-V" || arg == "version" || arg == "--version";
}

}  // namespace

std::optional<std::string> version_answer(std::span<const std::string_view> args) {
    if (args.size() == 1 && is_version_word(args[0])) {
        return std::string(kProductName) + " " + std::string(kVersion) + "\n";
    }
    if (args.size() == 2 && ((args[0] == "--json" && is_version_word(args[1])) ||
                             (args[1] == "--json" && is_version_word(args[0])))) {
        return "{\"name\":\"" + std::string(kProductName) + "\",\"ok\":true,\"version\":\"" +
               std::string(kVersion) + "\"}\n";
    }
    return std::nullopt;
}

void write_stdout_line(std::string_view line) {
    // A reader that went away must not kill us with SIGPIPE before we exit 0.
    ::signal(SIGPIPE, SIG_IGN);
    // EBADF (no stdout), EPIPE, full disk: the line is dropped.
    (void)paths::write_all(STDOUT_FILENO, line);
}

}  // namespace vistelo::product
