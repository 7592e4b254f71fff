/*
 * Tells whether the user's desktop program is listening, builds the environment to start one with,
 * and keeps a child's exit status readable. start_environment returns the process's own variables
 * when they name a display; otherwise it runs systemctl, filters the printed text through
 * session_variables and fills only the gaps. ChildWatch changes the SIGCHLD action of the whole
 * process from its construction to its destruction, so it has to exist before the watched child
 * can end.
 */
#include "cli/src/automation/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/paths/runtime_dir.hpp"

extern char** environ;

namespace vistelo::cli {

namespace {

constexpr std::array<std::string_view, 5> kSessionNames = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                           "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
// The service manager answers in milliseconds; one that hangs must not hold the call up.
constexpr auto kServiceManagerLimit = std::chrono::seconds(2);
// 1,048,576 bytes; a listing that grows beyond this is dropped whole, not cut to size.
constexpr std::size_t kListingLimit = 1 << 20;

// A variable that is present but empty counts as not set, so "DISPLAY=" does not pass for a
// display.
bool set_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// 8 and 16 are the lengths of "DISPLAY=" and "WAYLAND_DISPLAY=", so an entry counts only with at
// least one byte after the equals sign.
bool names_display(const std::vector<std::string>& env) {
    return std::any_of(env.begin(), env.end(), [](const std::string& e) {
        return (e.starts_with("DISPLAY=") && e.size() > 8) || (e.starts_with("WAYLAND_DISPLAY=") && e.size() > 16);
    });
}

// The body of a $'...' value; none for an escape we do not know, so nothing half-decoded is used.
std::optional<std::string> unquote_dollar(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        if (++i == body.size()) return std::nullopt;
        switch (body[i]) {
            case '\\': case '\'': case '"': out += body[i]; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

// What `systemctl --user show-environment` prints, found on PATH and started without a shell.
std::string service_manager_listing() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*e);
    }
    // systemctl finds the user's manager only through the runtime folder.
    if (auto dir = paths::runtime_dir()) env.push_back("XDG_RUNTIME_DIR=" + dir->native());
    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the spawn has returned.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::array<std::string, 3> args = {"systemctl", "--user", "show-environment"};
    std::array<char*, 4> argv = {args[0].data(), args[1].data(), args[2].data(), nullptr};

    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy made on descriptor 1
    // below does not carry the flag and stays open there.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string listing;
    if (rc == 0) {
        const auto deadline = std::chrono::steady_clock::now() + kServiceManagerLimit;
        char buf[4096];
        for (;;) {
            // The time left is worked out anew each round against one deadline, so output that
            // trickles in cannot renew the limit: a round that begins after 1.5 s polls for at
            // most 500 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
                listing.clear();  // cut short: nothing from it is trusted
                ::kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the output, which comes only when no write end is open any more;
            // that is why this process closed its own before the loop.
            if (n <= 0) break;
            listing.append(buf, static_cast<std::size_t>(n));
            if (listing.size() > kListingLimit) {
                listing.clear();
                ::kill(pid, SIGKILL);
                break;
            }
        }
        // Collects the child so no zombie stays behind. When SIGCHLD is ignored the kernel reaps
        // it instead and waitpid fails with ECHILD, which ends the loop as well.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    return listing;
}

}  // namespace

bool desktop_program_running() {
    auto dir = paths::runtime_dir();
    if (!dir) return false;
    const std::string socket_path = (*dir / (std::string(paths::kInstanceName) + ".sock")).native();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero: with the 108 bytes Linux gives
    // sun_path, 107 is the longest that passes.
    if (socket_path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Non-blocking, so that connect reports a full backlog at once instead of waiting for a place
    // in it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // A full backlog (EAGAIN) still means the program listens.
    bool running = rc == 0 || errno == EAGAIN;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only a completed connection has peer credentials to ask for; there the peer must run under
    // this process's user id to count.
    if (rc == 0) running = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    ::close(fd);
    return running;
}

std::vector<std::string> session_variables(std::string_view listing) {
    std::vector<std::string> found;
    while (!listing.empty()) {
        const std::size_t lf = listing.find('\n');
        std::string_view line = listing.substr(0, lf);
        // A last line without a line feed is taken whole, and the listing is then emptied so the
        // loop ends.
        listing.remove_prefix(lf == std::string_view::npos ? listing.size() : lf + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, eq);
        std::string_view raw = line.substr(eq + 1);
        if (std::find(kSessionNames.begin(), kSessionNames.end(), name) == kSessionNames.end()) continue;
        std::optional<std::string> value;
        // $'a b' has 6 bytes, so the 3 from index 2 are the body. The size test keeps a lone $'
        // out, since its one quote would serve as both opening and closing and the length would
        // wrap below zero.
        if (raw.starts_with("$'") && raw.size() >= 3 && raw.ends_with('\'')) {
            value = unquote_dollar(raw.substr(2, raw.size() - 3));
        } else if (raw.find_first_of("'\"\\$`") == std::string_view::npos) {
            value = std::string(raw);
        }
        // A plain value with a quote, backslash, dollar sign or backtick was never decoded and
        // ends here, as do empty values and ones with a zero byte, which an environment string
        // cannot hold.
        if (!value || value->empty() || value->find('\0') != std::string::npos) continue;
        found.push_back(std::string(name) + "=" + *value);
    }
    return found;
}

std::optional<std::vector<std::string>> start_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (set_in_environment("DISPLAY") || set_in_environment("WAYLAND_DISPLAY")) return env;
    for (auto& variable : session_variables(service_manager_listing())) {
        const std::string name = variable.substr(0, variable.find('='));
        if (set_in_environment(name.c_str())) continue;  // what the client gave stands
        // Reached only when our own variable is missing or empty, so this removes an empty entry,
        // or an earlier one from the same listing; the last one wins and no name appears twice.
        // The "=" in the prefix keeps longer names that begin alike.
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
        env.push_back(std::move(variable));
    }
    if (!names_display(env)) return std::nullopt;
    return env;
}

// An ignored SIGCHLD is inherited across exec and makes the kernel discard exit statuses, so
// waitpid would have none to give. The former action is kept for the destructor.
ChildWatch::ChildWatch() {
    struct sigaction deflt{};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    ::sigaction(SIGCHLD, &deflt, &before_);
}

// Never blocks. A child can be reaped only once, so the status is stored and later calls return
// the stored one. Before watch() the pid is -1, which waitpid would read as any child, hence the
// early return.
std::optional<int> ChildWatch::ended() {
    if (status_ || pid_ <= 0) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

// The former action goes back before the sweep: a child that ends after that is reaped by the
// kernel, one that ended earlier by the loop, so none falls between. The sweep takes any ended
// child of the process, not just the watched one, and stops when the rest still run or none is
// left.
ChildWatch::~ChildWatch() {
    ::sigaction(SIGCHLD, &before_, nullptr);
    // A child that ended while the status was kept is reaped now, as the kernel would have.
    if (before_.sa_handler == SIG_IGN) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

}  // namespace vistelo::cli
