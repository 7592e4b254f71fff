#pragma once
// One running desktop program per user: a lock file decides who runs, a Unix socket beside it
// carries a later launch's working directory and arguments to the running process.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace vistelo::shell::single_instance {

struct LaunchMessage {
    std::string cwd;
    std::vector<std::string> args;  // program path first, every argument unaltered
    bool operator==(const LaunchMessage&) const = default;
};

// Length-prefixed frames (big-endian u32): the frame count, then the working directory and
// each argument, so no byte in a path can split or join arguments.
std::string encode_message(const LaunchMessage& message);
// None for a truncated, oversized or trailing-garbage buffer.
std::optional<LaunchMessage> decode_message(std::string_view bytes);

using Receiver = std::function<void(LaunchMessage)>;

// Answers a later launch, which waits for it (without a time limit) before it exits. Copies
// share one connection; the first call answers, and dropping the last copy unanswered closes
// the connection, which also ends the later launch: once its whole message is out it never
// becomes a second program.
class Acknowledge {
public:
    void operator()() const;

private:
    friend class Primary;
    struct Connection;
    std::shared_ptr<Connection> connection_;
};

// For a receiver that answers only once the message has been handled elsewhere (on the main
// thread); the serving thread goes on accepting meanwhile.
using DeferredReceiver = std::function<void(LaunchMessage, Acknowledge)>;

// The running process's side: holds the lock and serves the socket on its own thread, each
// connection read on its own with a time limit. `receive` runs on that thread; the caller
// hands the message to its main thread.
class Primary {
public:
    ~Primary();
    Primary(const Primary&) = delete;
    Primary& operator=(const Primary&) = delete;

private:
    friend struct Access;
    Primary() = default;
    void serve();
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::filesystem::path socket_path_;
    DeferredReceiver receive_;
    std::thread thread_;
};

struct Forwarded {};  // a running process took the message; this one ends with status 0

using Outcome = std::variant<std::unique_ptr<Primary>, Forwarded>;

// A won lock and its listening socket, not served yet: the small launcher takes them and
// hands them to the program it executes, so a later launch never loads the GUI libraries.
struct HeldInstance {
    int lock_fd = -1;
    int listen_fd = -1;
    std::filesystem::path socket_path;
};

// As acquire, but the primary keeps its descriptors open across exec instead of serving.
std::expected<std::variant<HeldInstance, Forwarded>, std::string> acquire_held(
    const std::filesystem::path& dir, std::string_view name, const LaunchMessage& message);

// "LOCK:LISTEN:PATH", the form the launcher passes in the environment; kNoInstance when the
// launcher could not keep one instance and has said why.
inline constexpr const char* kNoInstance = "none";
std::string encode_held(const HeldInstance& held);
std::optional<HeldInstance> decode_held(std::string_view text);

// Starts serving descriptors taken over from the launcher.
std::expected<std::unique_ptr<Primary>, std::string> adopt(HeldInstance held, Receiver receive);
std::expected<std::unique_ptr<Primary>, std::string> adopt(HeldInstance held, DeferredReceiver receive);

// Takes the lock in `dir` (named after `name`) and becomes the primary, or hands `message` to
// the process that holds it. The error covers a folder we cannot use and a running process
// that cannot be reached.
std::expected<Outcome, std::string> acquire(const std::filesystem::path& dir, std::string_view name,
                                            const LaunchMessage& message, Receiver receive);
std::expected<Outcome, std::string> acquire(const std::filesystem::path& dir, std::string_view name,
                                            const LaunchMessage& message, DeferredReceiver receive);

// As acquire, but a lock held by another process is left to it and nothing is sent there: the
// answer is then null, and the caller runs without the single instance.
std::expected<std::unique_ptr<Primary>, std::string> acquire_if_free(const std::filesystem::path& dir,
                                                                     std::string_view name,
                                                                     DeferredReceiver receive);

}  // namespace vistelo::shell::single_instance
