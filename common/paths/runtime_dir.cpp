#include "common/paths/runtime_dir.hpp"

#include <unistd.h>

#include <cstdlib>

#include "common/paths/paths.hpp"

namespace vistelo::paths {

std::filesystem::path user_runtime_dir() {
    if (const char* test = std::getenv(kTestUserRuntimeDirVar); test != nullptr && test[0] == '/') return test;
    return "/run/user/" + std::to_string(::geteuid());
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
    std::string passed_over;
    auto note = [&](const std::string& why) {
        if (!passed_over.empty()) passed_over += "; ";
        passed_over += why;
    };
    const auto problem = [](const std::filesystem::path& dir) {
        return private_folder_problem(dir, PrivateRule::mode_0700);
    };
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] != '\0') {
        if (xdg[0] != '/') {
            note("XDG_RUNTIME_DIR is not an absolute path");
        } else if (auto why = problem(xdg)) {
            note(*why);
        } else {
            return std::filesystem::path(xdg);
        }
    }
    const auto standard = user_runtime_dir();
    if (auto why = problem(standard)) {
        note(*why);
    } else {
        return standard;
    }
    // Ours to make: made 0700, and tightened when it is ours but left open.
    if (auto temp = user_temp_dir()) return *temp;
    const auto temp = user_temp_path();
    note(problem(temp).value_or(temp.string() + " cannot be made"));
    return std::unexpected("no runtime folder of this user's own (" + passed_over +
                           "), so each launch starts a program of its own; set XDG_RUNTIME_DIR to a folder of "
                           "yours with mode 0700");
}

}  // namespace vistelo::paths
