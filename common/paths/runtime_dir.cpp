#include "common/paths/runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/paths/paths.hpp"

namespace vistelo::paths {

std::optional<std::string> private_dir_problem(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st{};
        if (err == ENOENT) return "does not exist";
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "is a link";
        if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return "is not a folder";
        return os_error_text(err);
    }
    struct stat st{};
    const int stat_err = ::fstat(fd, &st) == 0 ? 0 : errno;
    ::close(fd);
    if (stat_err != 0) return os_error_text(stat_err);
    if (st.st_uid != ::geteuid()) return "belongs to uid " + std::to_string(st.st_uid) + ", not to this user";
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
        return std::string("has mode ") + mode + ", not 0700";
    }
    return std::nullopt;
}

std::filesystem::path user_runtime_dir() {
    if (const char* test = std::getenv(kTestUserRuntimeDirVar); test != nullptr && test[0] == '/') return test;
    return "/run/user/" + std::to_string(::geteuid());
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
    std::string passed_over;
    auto note = [&](const std::string& what, const std::string& why) {
        if (!passed_over.empty()) passed_over += "; ";
        passed_over += what + " " + why;
    };
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] != '\0') {
        if (xdg[0] != '/') {
            note("XDG_RUNTIME_DIR", "is not an absolute path");
        } else if (auto problem = private_dir_problem(xdg)) {
            note(xdg, *problem);
        } else {
            return std::filesystem::path(xdg);
        }
    }
    const auto standard = user_runtime_dir();
    if (auto problem = private_dir_problem(standard)) {
        note(standard.string(), *problem);
    } else {
        return standard;
    }
    // Ours to make: made 0700, and tightened when it is ours but left open.
    if (auto temp = user_temp_dir()) return *temp;
    const auto temp = user_temp_path();
    note(temp.string(), private_dir_problem(temp).value_or("cannot be made"));
    return std::unexpected("no runtime folder of this user's own (" + passed_over +
                           "), so each launch starts a program of its own; set XDG_RUNTIME_DIR to a folder of "
                           "yours with mode 0700");
}

}  // namespace vistelo::paths
