/*
 * Lets one process per lock file run and carries the arguments of a later launch to it over a Unix
 * stream socket. The process that wins the flock in take_lock binds the socket, then either keeps
 * both descriptors across an exec as a HeldInstance or passes them to adopt, whose Primary reads
 * messages on its own thread in serve. A process that loses the lock goes through forward: it
 * sends one encoded message, closes its writing side and waits until the Acknowledge given to the
 * receiver answers or is dropped. The lock has to be held before the socket file is touched,
 * because holding it is what gives the right to remove and rebind that file.
 */
#include "src/shell/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "common/paths/paths.hpp"

namespace vistelo::shell::single_instance {

namespace {

// The working directory counts as a frame too, so a message carries at most 65535 arguments.
constexpr std::uint32_t kMaxFrames = 65536;
// Covers the length prefixes as well as the text. read_available applies it while data arrives,
// decode_message once more to the whole buffer.
constexpr std::size_t kMaxBytes = 16u * 1024u * 1024u;
constexpr char kAck = 'k';
// How long one sender may take over its whole message, and how many may be on their way at once.
constexpr auto kReadLimit = std::chrono::seconds(2);
// Together with kMaxBytes this bounds the memory held by unfinished messages to roughly 64 times
// 16 MiB, or 1 GiB.
constexpr std::size_t kMaxIncoming = 64;

// Most significant byte first: 258 is written as 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// Takes four bytes off the front of the view, and leaves it untouched when fewer remain. The cast
// through unsigned char keeps a byte of 0x80 or more from being sign-extended into the higher
// bits.
bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    auto b = [&](int i) { return std::uint32_t{static_cast<unsigned char>(in[i])}; };
    v = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    in.remove_prefix(4);
    return true;
}

// Owns one descriptor; -1 means none, and release gives it up without closing. Move assignment is
// deleted, so an open descriptor cannot be overwritten by mistake. For that reason serve moves its
// connections into a new vector instead of erasing from the old one.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::string_view data) { return paths::send_all(fd, data) == 0; }

// A launch message on its way in: each connection is read on its own, so a silent or slow
// sender holds up no other launch, and one that has not finished by its deadline is dropped.
struct Incoming {
    Fd conn;
    std::string bytes;
    // Fixed when the connection is accepted and not extended by arriving data, so a sender that
    // trickles bytes still runs out of time.
    std::chrono::steady_clock::time_point deadline;
};

enum class ReadState { More, Done, Failed };

// Takes what has arrived without waiting; Done once the peer has closed its writing side.
ReadState read_available(Incoming& in) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(in.conn.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::More : ReadState::Failed;
        if (n == 0) return ReadState::Done;
        in.bytes.append(buf, static_cast<std::size_t>(n));
        // Tested after each chunk, so the buffer passes the cap by at most one 64 KiB read before
        // the connection is given up.
        if (in.bytes.size() > kMaxBytes) return ReadState::Failed;
    }
}

// Used by both ends: forward checks the listener, serve checks the sender. A failed query counts
// as another user.
bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

// A path that does not fit is an error rather than being cut, since a shortened path would name a
// different file. The comparison is >= because the terminating null needs a byte: with Linux's
// 108-byte sun_path the longest path is 107 characters.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = p.string();
    if (s.size() >= sizeof addr.sun_path) {
        return std::unexpected("socket path too long: " + s);
    }
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

// Zero seconds means no time limit at all, which forward uses once its message is out.
void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Can fail only until the message is completely sent. After that it reports success whatever the
// running process does, so the caller exits instead of starting a second program.
std::expected<void, std::string> forward(const std::filesystem::path& socket_path,
                                         const LaunchMessage& message) {
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());
    // The running process may hold the lock a moment before its socket listens.
    using clock = std::chrono::steady_clock;
    // Limits the retries, one every 10 ms, while the socket file does not exist yet (ENOENT) or
    // nobody listens on it yet (ECONNREFUSED). Another connect error ends the attempt at once.
    const auto deadline = clock::now() + std::chrono::seconds(5);
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) return std::unexpected("socket: " + paths::os_error_text(errno));
        if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            // Checked before the first byte goes out, so the working directory and arguments do
            // not reach another user's process.
            if (!peer_is_same_user(fd.fd)) {
                return std::unexpected("the running instance's socket belongs to another user");
            }
            set_timeouts(fd.fd, 5);
            // Closing the writing side marks the end of the message: read_available reports Done
            // only when recv returns 0. Without it the running process would wait until the
            // deadline and drop the message.
            if (!write_all(fd.fd, encode_message(message)) || ::shutdown(fd.fd, SHUT_WR) != 0) {
                return std::unexpected("cannot send to the running instance: " +
                                       paths::os_error_text(errno));
            }
            // The whole message is out: the running instance owns it now. Wait, without a
            // limit, until it has been handled (however long the main thread is busy) or
            // dropped; either way this launch must not become a second program.
            set_timeouts(fd.fd, 0);
            char ack = 0;
            // Only an interrupted call is repeated. The answer byte, a closed connection and an
            // error all end the wait alike, and the value of the byte is not looked at.
            while (::recv(fd.fd, &ack, 1, 0) < 0 && errno == EINTR) {
            }
            return {};
        }
        int err = errno;
        if ((err != ENOENT && err != ECONNREFUSED) || clock::now() >= deadline) {
            return std::unexpected("cannot reach the running instance: " + paths::os_error_text(err));
        }
        ::usleep(10000);
    }
}

}  // namespace

// State shared by the copies of one Acknowledge. The mutex guards fd, which becomes -1 once
// answered, so the destructor closes only an unanswered connection. The destructor needs no lock,
// because it runs when the last copy is gone.
struct Acknowledge::Connection {
    explicit Connection(int f) : fd(f) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    std::mutex mu;
    int fd;
};

// Reaches Primary's private constructor and fields as its friend, so a Primary comes into being
// only with its descriptors set and its thread running.
struct Access {
    static std::unique_ptr<Primary> start(int lock_fd, int listen_fd, int stop_fd,
                                          std::filesystem::path socket_path, DeferredReceiver receive) {
        std::unique_ptr<Primary> p(new Primary());
        p->lock_fd_ = lock_fd;
        p->listen_fd_ = listen_fd;
        p->stop_fd_ = stop_fd;
        p->socket_path_ = std::move(socket_path);
        p->receive_ = std::move(receive);
        // The thread starts after the fields are filled, since serve reads them without a lock.
        // The raw pointer stays valid when the unique_ptr is moved, and the destructor joins the
        // thread before the object goes.
        Primary* raw = p.get();
        p->thread_ = std::thread([raw] { raw->serve(); });
        return p;
    }
};

// For cwd "/a" and the single argument "x" this writes count 2, length 2, "/a", length 1, "x": 4 +
// 6 + 5 = 15 bytes. The size limits are applied by decode_message, not here.
std::string encode_message(const LaunchMessage& message) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(message.args.size() + 1));
    auto frame = [&](const std::string& s) {
        put_u32(out, static_cast<std::uint32_t>(s.size()));
        out += s;
    };
    frame(message.cwd);
    for (const auto& a : message.args) frame(a);
    return out;
}

std::optional<LaunchMessage> decode_message(std::string_view bytes) {
    if (bytes.size() > kMaxBytes) return std::nullopt;
    std::uint32_t count = 0;
    // Zero is refused because the first frame, the working directory, is always written.
    if (!get_u32(bytes, count) || count == 0 || count > kMaxFrames) return std::nullopt;
    LaunchMessage m;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        // The length is compared with what is left after its own prefix was removed, so no
        // addition can overflow. A count higher than the frames present fails here too, when the
        // prefix of the next frame is missing.
        if (!get_u32(bytes, len) || len > bytes.size()) return std::nullopt;
        std::string s(bytes.substr(0, len));
        bytes.remove_prefix(len);
        if (i == 0) {
            m.cwd = std::move(s);
        } else {
            m.args.push_back(std::move(s));
        }
    }
    if (!bytes.empty()) return std::nullopt;
    return m;
}

namespace {

// The lock winner binds this path and a later launch connects to it, so both must take it from
// here.
std::filesystem::path socket_path_in(const std::filesystem::path& dir, std::string_view name) {
    return dir / (std::string(name) + ".sock");
}

// The lock and a listening socket, or none when another process holds the lock.
std::expected<std::optional<HeldInstance>, std::string> take_lock(const std::filesystem::path& dir,
                                                                  std::string_view name) {
    const auto lock_path = dir / (std::string(name) + ".lock");
    const auto socket_path = socket_path_in(dir, name);
    // The lock file stays behind when the process ends; only the socket file is removed. If the
    // lock file were unlinked, two processes could each lock a different file of the same name.
    // O_NOFOLLOW makes the open fail when the name is a symlink.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) {
        return std::unexpected("cannot open " + lock_path.string() + ": " +
                               paths::os_error_text(errno));
    }
    // The lock belongs to the open file description, so it survives an exec that inherits the
    // descriptor and ends when the last copy is closed. EWOULDBLOCK is the ordinary answer that
    // another process holds it, not an error.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return std::unexpected("cannot lock " + lock_path.string() + ": " +
                                   paths::os_error_text(errno));
        }
        return std::nullopt;
    }

    // From here on an early return closes the lock descriptor through Fd and so gives the lock up
    // again.
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());
    // We hold the lock, so a socket file left here belongs to a process that is gone.
    ::unlink(socket_path.c_str());
    Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_fd.fd < 0) return std::unexpected("socket: " + paths::os_error_text(errno));
    // bind creates the socket file with the umask applied, so this leaves it to the owner alone.
    // The mask belongs to the whole process and is put back right after bind.
    const mode_t old_mask = ::umask(0077);
    int bound = ::bind(listen_fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    // Kept apart from listen's errno so that the message below reports the call that failed.
    int bind_err = errno;
    ::umask(old_mask);
    // Listening begins before anybody serves: launches that connect while the desktop program is
    // still being executed wait in this backlog until serve accepts them.
    if (bound != 0 || ::listen(listen_fd.fd, 16) != 0) {
        return std::unexpected("cannot listen on " + socket_path.string() + ": " +
                               paths::os_error_text(bound != 0 ? bind_err : errno));
    }
    // HeldInstance holds plain numbers and closes nothing, so the receiver of this value now owns
    // both descriptors.
    return HeldInstance{lock.release(), listen_fd.release(), socket_path};
}

}  // namespace

// The lock is tried once. If its holder exits before forward connects, the result is forward's
// error, not a second try for the lock.
std::expected<std::variant<HeldInstance, Forwarded>, std::string> acquire_held(
    const std::filesystem::path& dir, std::string_view name, const LaunchMessage& message) {
    auto held = take_lock(dir, name);
    if (!held) return std::unexpected(held.error());
    if (*held) return **held;
    auto sent = forward(socket_path_in(dir, name), message);
    if (!sent) return std::unexpected(sent.error());
    return Forwarded{};
}

// The path comes last because it may itself contain colons: descriptors 3 and 4 give
// "3:4:/run/x.sock".
std::string encode_held(const HeldInstance& held) {
    return std::to_string(held.lock_fd) + ":" + std::to_string(held.listen_fd) + ":" +
           held.socket_path.string();
}

// Reads two numbers up to their colons and takes the rest as the path, so "3:4:/a:b.sock" yields
// 3, 4 and "/a:b.sock". kNoInstance has no colon and therefore gives none.
std::optional<HeldInstance> decode_held(std::string_view text) {
    HeldInstance held;
    auto number = [&](int& out) {
        std::size_t colon = text.find(':');
        // At most nine digits, so the largest value, 999999999, fits an int without overflow.
        if (colon == std::string_view::npos || colon == 0 || colon > 9) return false;
        out = 0;
        for (char c : text.substr(0, colon)) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        text.remove_prefix(colon + 1);
        return true;
    };
    if (!number(held.lock_fd) || !number(held.listen_fd) || text.empty() || text[0] != '/') {
        return std::nullopt;
    }
    held.socket_path = std::string(text);
    return held;
}

// Acknowledges as soon as receive returns, so the later launch ends once its message was taken,
// even if the work it asks for is still to come.
std::expected<std::unique_ptr<Primary>, std::string> adopt(HeldInstance held, Receiver receive) {
    return adopt(std::move(held), DeferredReceiver([receive = std::move(receive)](LaunchMessage m, Acknowledge ack) {
        receive(std::move(m));
        ack();
    }));
}

// Takes over the descriptors and marks them close-on-exec again, which the launcher had switched
// off. A child process that inherited the lock descriptor would keep the lock held after this
// process has ended.
std::expected<std::unique_ptr<Primary>, std::string> adopt(HeldInstance held, DeferredReceiver receive) {
    // The descriptors must be what the launcher said: our lock and a listening Unix socket.
    int type = 0;
    socklen_t len = sizeof type;
    // Locking again through an inherited descriptor succeeds, since the lock is tied to the same
    // open file description; it fails if another process holds the lock.
    if (::flock(held.lock_fd, LOCK_EX | LOCK_NB) != 0 ||
        ::getsockopt(held.listen_fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
        return std::unexpected("the single-instance descriptors handed over are not usable");
    }
    ::fcntl(held.lock_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(held.listen_fd, F_SETFD, FD_CLOEXEC);
    // The destructor writes to this descriptor to wake serve out of a poll that may have no
    // timeout.
    Fd stop(::eventfd(0, EFD_CLOEXEC));
    if (stop.fd < 0) return std::unexpected("eventfd: " + paths::os_error_text(errno));
    return Access::start(held.lock_fd, held.listen_fd, stop.release(), held.socket_path,
                         std::move(receive));
}

std::expected<Outcome, std::string> acquire(const std::filesystem::path& dir, std::string_view name,
                                            const LaunchMessage& message, Receiver receive) {
    return acquire(dir, name, message, DeferredReceiver([receive = std::move(receive)](LaunchMessage m, Acknowledge ack) {
        receive(std::move(m));
        ack();
    }));
}

std::expected<Outcome, std::string> acquire(const std::filesystem::path& dir, std::string_view name,
                                            const LaunchMessage& message, DeferredReceiver receive) {
    auto held = acquire_held(dir, name, message);
    if (!held) return std::unexpected(held.error());
    if (std::holds_alternative<Forwarded>(*held)) return Outcome{Forwarded{}};
    auto primary = adopt(std::get<HeldInstance>(*held), std::move(receive));
    if (!primary) return std::unexpected(primary.error());
    return Outcome{std::move(*primary)};
}

std::expected<std::unique_ptr<Primary>, std::string> acquire_if_free(const std::filesystem::path& dir,
                                                                     std::string_view name,
                                                                     DeferredReceiver receive) {
    auto held = take_lock(dir, name);
    if (!held) return std::unexpected(held.error());
    if (!*held) return nullptr;
    return adopt(**held, std::move(receive));
}

// One thread handles all connections with poll. Slot 0 is the stop descriptor, slot 1 the
// listener, and incoming[i] sits in slot i + 2. The list must therefore stay unchanged until the
// results are read, which is why accepting comes last in a pass.
void Primary::serve() {
    using clock = std::chrono::steady_clock;
    std::vector<Incoming> incoming;
    std::vector<pollfd> fds;
    for (;;) {
        // At the cap, new connections wait in the backlog until a slot frees.
        const int listen_fd = incoming.size() < kMaxIncoming ? listen_fd_ : -1;
        // poll skips a negative descriptor and reports no events for it, so the slots keep their
        // places at the cap.
        fds.assign({{stop_fd_, POLLIN, 0}, {listen_fd, POLLIN, 0}});
        auto first_deadline = clock::time_point::max();
        for (const auto& in : incoming) {
            fds.push_back({in.conn.fd, POLLIN, 0});
            first_deadline = std::min(first_deadline, in.deadline);
        }
        int timeout_ms = -1;
        if (!incoming.empty()) {
            // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the deadline. A
            // deadline already past is raised to 0, as a negative timeout would wait for ever.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_deadline - clock::now());
            timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;

        std::vector<Incoming> waiting;
        const auto now = clock::now();
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            Incoming& in = incoming[i];
            // A hang-up or an error also sets revents and is found by reading. A connection
            // without events still has its deadline checked below.
            const auto state = fds[i + 2].revents != 0 ? read_available(in) : ReadState::More;
            if (state == ReadState::More) {
                if (now < in.deadline) waiting.push_back(std::move(in));
                else std::fputs("Dropped a launch message that did not arrive in time\n", stderr);
                continue;
            }
            // A client that only asks whether we run connects and closes without a word.
            if (state == ReadState::Done && in.bytes.empty()) continue;
            auto message = state == ReadState::Done ? decode_message(in.bytes) : std::nullopt;
            if (!message) {
                std::fputs("Ignored a malformed launch message\n", stderr);
                continue;
            }
            ::fcntl(in.conn.fd, F_SETFL, ::fcntl(in.conn.fd, F_GETFL) & ~O_NONBLOCK);
            Acknowledge ack;
            // release hands the descriptor to the Acknowledge, so discarding the old list below
            // does not close it.
            ack.connection_ = std::make_shared<Acknowledge::Connection>(in.conn.release());
            // Runs on this thread: no other connection is read or accepted until the receiver
            // returns.
            receive_(std::move(*message), std::move(ack));
        }
        // Connections that were not moved into waiting are closed here, together with the old
        // list.
        incoming = std::move(waiting);

        // One connection is accepted in each pass; if more are queued, the next poll returns at
        // once.
        if ((fds[1].revents & POLLIN) == 0) continue;
        Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.fd < 0) continue;
        if (!peer_is_same_user(conn.fd)) {
            std::fputs("Refused a launch message from another user\n", stderr);
            continue;
        }
        // The time limit starts at accept, so waiting in the backlog does not use it up.
        incoming.push_back({std::move(conn), {}, clock::now() + kReadLimit});
    }
}

// The lock and the -1 left in fd let only the first call write, even when copies are called from
// several threads. The result of the write is ignored, because the close that follows releases the
// waiting launch as well.
void Acknowledge::operator()() const {
    if (!connection_) return;
    std::lock_guard lock(connection_->mu);
    if (connection_->fd < 0) return;
    write_all(connection_->fd, std::string_view(&kAck, 1));
    ::close(std::exchange(connection_->fd, -1));
}

// The thread is woken and joined before a descriptor is closed, or serve could poll a number
// already reused. The socket file goes while the lock is still held; after the lock is released
// the path may already be another process's new socket.
Primary::~Primary() {
    if (stop_fd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace vistelo::shell::single_instance
