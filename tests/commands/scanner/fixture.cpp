/*
 * Builds small file trees and runs a check in a forked child, so that dropped capabilities or a
 * new root folder never touch the test process. Both child runners give run_in_child a preparation
 * step and the check. The child sends the check's text through a pipe, and the parent reads it
 * before it looks at the exit status. Failed preparation, a failed write or an abnormal exit comes
 * back as none.
 */
#include "tests/commands/scanner/fixture.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace vistelo::testing {

void make_file(const std::filesystem::path& path, std::string_view bytes, std::optional<std::time_t> mtime) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
    if (mtime) set_mtime(path, *mtime);
}

void set_mtime(const std::filesystem::path& path, std::time_t seconds, long nanos) {
    const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    // With AT_SYMLINK_NOFOLLOW a link gets the time itself and its target keeps its own.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed for " + path.string());
}

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
}

std::string joined(const std::filesystem::path& folder, std::string_view name) {
    return folder.string() + "/" + std::string(name);
}

namespace {

// Forks; the child runs `prepare` and then `fn` and sends the answer through a pipe.
std::optional<std::string> run_in_child(const std::function<bool()>& prepare, const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    // Text left in stdio buffers would be copied by fork and could then be printed by both
    // processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        if (!prepare()) ::_exit(3);
        const std::string answer = fn();
        std::size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reading to the end must come before waitpid: a child whose answer overfills the pipe blocks
    // in write until it is read. The end arrives only because the parent has closed its own write
    // end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool drop_dac_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // The capability sets span two 32-bit words. CAP_DAC_OVERRIDE is 1, so it is word 0, bit
        // 1. Clearing the permitted bit too keeps the child from raising it again.
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::optional<std::string> run_with_permissions_enforced(const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    return run_in_child(drop_dac_override, fn);
}

namespace {

bool write_text(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A user namespace in which we are root and still own our files, so chroot is allowed.
bool enter_user_namespace() {
    // The ids are read before unshare, because inside the new namespace they are unmapped until
    // the map files are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // An unprivileged process may write gid_map only after setgroups is denied, so this order
    // matters.
    return ::unshare(CLONE_NEWUSER) == 0 && write_text("/proc/self/setgroups", "deny") &&
           write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

std::optional<std::string> run_chrooted(const std::filesystem::path& root, const std::function<std::string()>& fn) {
    const std::string dir = root.string();
    return run_in_child(
        [&] {
            if (::geteuid() != 0 && !enter_user_namespace()) return false;
            // Without the chdir the working folder would stay outside the new root.
            return ::chroot(dir.c_str()) == 0 && ::chdir("/") == 0;
        },
        fn);
}

}  // namespace vistelo::testing
