#pragma once
// What a started desktop program needs from the user's graphical session. An agent's client
// often starts this server with little more than HOME and PATH: the running program is then
// found through the standard runtime folder, and a display through the user's service manager.
#include <sys/types.h>

#include <signal.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::cli {

inline constexpr const char* kNoDisplay =
    "no display to start Vistelo on: set DISPLAY or WAYLAND_DISPLAY in the environment the client gives this server";

// The desktop program of this user answers on its socket in the runtime folder.
bool desktop_program_running();

// The graphical session's variables (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY,
// DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR) among the NAME=VALUE lines that
// `systemctl --user show-environment` prints, plain or in its $'...' quoting, as NAME=VALUE.
std::vector<std::string> session_variables(std::string_view listing);

// The environment to start the desktop program with: ours, and when it names no display, the
// session's variables held by the user's service manager for those we lack. None when it
// still names no display.
std::optional<std::vector<std::string>> start_environment();

// Keeps the exit status of one started process readable while it is watched: SIGCHLD is at its
// default meanwhile, and the kernel's reaping is back (with any child that ended meanwhile
// reaped) once the watch ends.
class ChildWatch {
public:
    ChildWatch();
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    void watch(pid_t pid) { pid_ = pid; }
    // Once the process has ended: its exit status, or 128 + the signal that ended it.
    std::optional<int> ended();

private:
    struct sigaction before_{};
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace vistelo::cli
