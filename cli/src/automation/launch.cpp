/*
 * Finds the desktop program and starts it as a separate session. The path from
 * locate_desktop_program is meant for launch_desktop_app, which asks find_dev_working_dir for the
 * child's folder and then calls posix_spawn. Failures come back as text in std::expected, and a
 * successful start gives the process id at once. install_signal_policy changes the whole process:
 * once SIGCHLD is ignored, a later waitpid cannot collect a child's exit status.
 */
#include "cli/src/automation/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"

extern char** environ;

namespace vistelo::cli {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_plain_file(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> real_path(const fs::path& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Owns the spawn attribute objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would make two destructors release the same spawn objects.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<std::string, std::string> locate_desktop_program() {
    // The variable's value is returned without a check that the file exists, so a wrong path shows
    // up only when the start fails. A value that is not valid UTF-8 is passed over and the search
    // beside this program goes on.
    if (const char* bin = std::getenv("VISTELO_APP_BIN"); bin && text::is_valid_utf8(bin)) return std::string(bin);
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty() || !self.has_parent_path()) return std::unexpected(std::string(kLocateFailure));
    const fs::path candidate = self.parent_path() / kDesktopFileName;
    if (!exists_following_links(candidate)) return std::unexpected(std::string(kLocateFailure));
    // A client that bears the desktop's name, or a link to itself, must never start itself.
    if (self.filename() == kDesktopFileName) return std::unexpected(std::string(kLocateFailure));
    // Resolving both sides catches a candidate that links back to this program under another name.
    // If neither path resolves, the two empty optionals compare equal and the candidate is refused
    // as well.
    if (real_path(candidate) == real_path(self)) return std::unexpected(std::string(kLocateFailure));
    return candidate.native();
}

// Climbs from the program's folder. For /src/app/build/vistelo, with /src/app/CMakeLists.txt and
// /src/dist/index.html present, the second step returns /src/app. A CMakeLists.txt without that
// dist beside its folder does not stop the climb. A bare name has an empty parent path and gives
// nothing.
std::optional<fs::path> find_dev_working_dir(const fs::path& program) {
    fs::path dir = program.parent_path();
    while (!dir.empty()) {
        const fs::path parent = dir.parent_path();
        // The parent of "/" is "/" itself, so without this test the loop would never end for an
        // absolute path.
        const bool root = parent == dir;
        if (is_plain_file(dir / kShellConfigFileName)) {
            if (root) return std::nullopt;
            if (is_plain_file(parent / "dist" / "index.html")) return dir;
        }
        if (root) break;
        dir = parent;
    }
    return std::nullopt;
}

std::expected<pid_t, std::string> launch_desktop_app(const std::string& program, const fs::path& request_path,
                                                     bool focus, const std::vector<std::string>* env) {
    const std::optional<fs::path> cwd = find_dev_working_dir(program);
    // The child changes folder before exec, so a relative program path is fixed against ours.
    std::string exec_path = program;
    if (cwd && !program.empty() && program.front() != '/') {
        std::error_code ec;
        exec_path = fs::absolute(program, ec).native();
    }

    std::vector<std::string> args{program, "--vistelo-automation-request", request_path.native()};
    if (!focus) args.emplace_back("--vistelo-no-focus");
    // argv points into the strings held by args, so args must be complete before this. A later
    // emplace_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnSetup s;
    // File actions run in the order they are added: the three standard descriptors are set first,
    // then everything from 3 up is closed.
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (cwd) posix_spawn_file_actions_addchdir_np(&s.actions, cwd->c_str());
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the blocked mask survive exec. Without these two settings the child
    // would inherit the ignored SIGPIPE and SIGCHLD from install_signal_policy. They take effect
    // only through the matching flags below.
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exec_path.c_str(), &s.actions, &s.attr, argv.data(), env ? envp.data() : environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return std::unexpected(paths::os_error_text(rc));
    return pid;
}

void install_signal_policy() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGCHLD, &ignore, nullptr);
}

}  // namespace vistelo::cli
