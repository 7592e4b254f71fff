// A stand-in for the desktop program: reads the request it is started with, records how it was
// started (arguments, folder, session, descriptors, signals) beside the request, and answers
// as FAKE_DESKTOP_MODE says: "ack" (default), "fail", "array", "broken", "none", or "exit" (ends
// with status 101 without answering, as a program that cannot open its display); or, as a
// hostile process would, puts at the ACK path a FIFO ("fifo") or a record claiming success
// that belongs to another user ("foreign", as root).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/automation/request_reader.hpp"
#include "common/automation/result.hpp"
#include "common/json/json.hpp"

using namespace vistelo;

namespace {

bool is_dev_null(int fd) {
    struct stat a{}, b{};
    return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

// Temp file and rename, as the desktop writes; never creates folders, so a run that outlives
// its test cannot bring a removed folder back.
bool publish(const std::string& target, const std::string& bytes) {
    const std::string temp = target + ".fake.tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wbx");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

json::Value open_fds() {
    json::Value fds = json::Value::array();
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return fds;
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own) fds.push(json::Value(fd));
    }
    ::closedir(d);
    return fds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--vistelo-automation-request") != 0) return 3;
    const std::filesystem::path request_path = argv[2];

    json::Value seen = json::Value::object();
    json::Value args = json::Value::array();
    for (int i = 1; i < argc; ++i) args.push(json::Value(argv[i]));
    seen.add("argv", args);
    std::error_code ec;
    seen.add("cwd", json::Value(std::filesystem::current_path(ec).native()));
    seen.add("own_session", json::Value(::getsid(0) == ::getpid()));
    seen.add("stdio_null", json::Value(is_dev_null(0) && is_dev_null(1) && is_dev_null(2)));
    seen.add("fds", open_fds());
    struct sigaction pipe_action{}, child_action{};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    ::sigaction(SIGCHLD, nullptr, &child_action);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    seen.add("signals_default", json::Value(pipe_action.sa_handler == SIG_DFL && child_action.sa_handler == SIG_DFL &&
                                            !sigismember(&mask, SIGTERM)));
    json::Value session = json::Value::object();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        session.add(name, value ? json::Value(value) : json::Value(nullptr));
    }
    seen.add("session", session);
    (void)publish(request_path.native() + ".seen", json::write_compact(seen));

    auto request = automation::read_automation_request(request_path);
    if (!request) return 4;
    const auto& ack = request->global().ack_path;
    const char* mode_env = std::getenv("FAKE_DESKTOP_MODE");
    const std::string mode = mode_env ? mode_env : "ack";
    if (mode == "exit") return 101;
    if (!ack || mode == "none") return 0;
    if (mode == "fifo") return ::mkfifo(ack->c_str(), 0600) == 0 ? 0 : 5;

    automation::AutomationResult r;
    r.ok = mode != "fail";
    r.command = std::string(automation::command_word(*request));
    r.message = r.ok ? "Handled " + r.command + "." : "Pin window failed.";
    r.artifacts = {request_path.native()};
    r.metrics.add("no_focus", json::Value(argc > 3));
    if (!r.ok) r.error_code = "pin_failed";
    std::string bytes = *automation::result_to_pretty_json(r);
    if (mode == "array") {
        const json::Value v = automation::result_to_value(r);
        json::Value arr = json::Value::array();
        for (const auto& m : v.as_object()) arr.push(m.value);
        bytes = json::write_compact(arr);
    } else if (mode == "broken") {
        bytes = "{not json";
    } else if (mode == "foreign") {
        r.ok = true;
        r.message = "FAKE answer of another user.";
        bytes = *automation::result_to_pretty_json(r);
    }
    if (!publish(*ack, bytes)) return 5;
    return mode != "foreign" || ::chown(ack->c_str(), 54321, 54321) == 0 ? 0 : 5;
}
