// `vistelo`: answers the version flags and hands a later launch to the running process
// without loading the GUI libraries; a first launch takes the single-instance lock and
// executes the desktop program with the lock and socket inherited.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths/paths.hpp"
#include "common/paths/runtime_dir.hpp"
#include "common/product/product.hpp"
#include "src/shell/single_instance/single_instance.hpp"

namespace si = vistelo::shell::single_instance;
namespace fs = std::filesystem;

namespace {

// Beside the launcher in a build tree; in an installed tree bin/vistelo runs
// libexec/vistelo/vistelo-app. Both are taken from the launcher's real path, so a symlink
// to it elsewhere still finds the program.
std::vector<fs::path> app_candidates(const fs::path& self) {
    const fs::path bin = self.parent_path();
    return {bin / "vistelo-app", bin.parent_path() / "libexec" / "vistelo" / "vistelo-app"};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto line = vistelo::product::version_answer(args)) {
        vistelo::product::write_stdout_line(*line);
        return 0;
    }
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    const auto candidates = app_candidates(ec ? fs::path(argc > 0 ? argv[0] : "vistelo") : self);

    const bool test_bridge = args.size() == 1 && args[0] == "--test-bridge";
    if (!test_bridge) {
        const std::string cwd = std::filesystem::current_path(ec).string();
        si::LaunchMessage message{cwd, std::vector<std::string>(argv, argv + argc)};
        auto dir = vistelo::paths::runtime_dir();
        auto held = dir ? si::acquire_held(*dir, vistelo::paths::kInstanceName, message)
                        : std::unexpected(dir.error());
        if (!held) {
            std::fprintf(stderr, "Single instance unavailable: %s\n", held.error().c_str());
            // Said once: the program does not try again and say it a second time.
            ::setenv("VISTELO_INSTANCE_FDS", si::kNoInstance, 1);
        } else if (std::holds_alternative<si::Forwarded>(*held)) {
            return 0;
        } else {
            const auto& h = std::get<si::HeldInstance>(*held);
            ::fcntl(h.lock_fd, F_SETFD, 0);
            ::fcntl(h.listen_fd, F_SETFD, 0);
            ::setenv("VISTELO_INSTANCE_FDS", si::encode_held(h).c_str(), 1);
        }
    }
    for (const auto& app : candidates) {
        if (!fs::is_regular_file(app, ec)) continue;
        ::execv(app.c_str(), argv);
        const int err = errno;
        std::fprintf(stderr, "error while running the application: cannot start %s: %s\n", app.c_str(),
                     vistelo::paths::os_error_text(err).c_str());
        return vistelo::product::kStartupFailureExit;
    }
    std::fprintf(stderr, "error while running the application: cannot start vistelo-app: "
                 "found neither %s nor %s\n", candidates[0].c_str(), candidates[1].c_str());
    return vistelo::product::kStartupFailureExit;
}
