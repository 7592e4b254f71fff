/*
 * Serves pages and commands on the loopback address, with one detached thread per connection. Such
 * a thread parses the request, then either answers it over HTTP or upgrades it to a WebSocket and
 * reads frames until the page goes away. Commands become closures queued on the shell and run by
 * its loop on the main thread; replies and events travel back through the connection's locked
 * send. The shell guards its windows, work queue and exit code with one mutex and its connection
 * list with another. Token and port are set before the accepting thread starts, because connection
 * threads read them without a lock.
 */
#include "src/app/test_bridge/test_bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "common/product/product.hpp"
#include "src/shell/assets/asset_rendition.hpp"
#include "src/shell/assets/asset_scope.hpp"
#include "src/shell/assets/router.hpp"
#include "src/shell/headless/headless_shell.hpp"
#include "src/shell/ops/shell_ops.hpp"

namespace vistelo::test_bridge {

// The bridge is a shell of its own, built from the shell's parts and speaking its types.
using namespace shell;

std::string websocket_accept(std::string_view key) {
    const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    // The 20 raw digest bytes are encoded, not their hex text, which gives 28 characters. The
    // explicit length matters because a digest may contain zero bytes.
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::optional<unsigned short> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parser stops at the first character that is no digit, so "80x" is caught by the end
    // check. "70000" fits the wider unsigned type and is caught by the range check, before the
    // cast could wrap it to 4464. The emptiness test must come before the calls to front().
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535 ||
        text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

namespace {

bool send_all(int fd, std::string_view data) { return paths::send_all(fd, data) == 0; }

// Loops because one recv may deliver only part of what was asked. False means the peer closed, an
// error occurred or the socket's receive timeout ran out; bytes already stored are then of no use
// to the caller.
bool recv_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Request {
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
};

// Reads only the head of a request, never a body. None means that the peer went away, the head
// reached 16384 bytes without its closing blank line, or the request line has fewer than two
// spaces.
std::optional<Request> read_request(int fd) {
    std::string head;
    char c;
    while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
        // One byte at a time, so nothing after the blank line is taken from the socket: what
        // follows an upgrade request belongs to the frame reader.
        if (!recv_exact(fd, &c, 1)) return std::nullopt;
        head.push_back(c);
    }
    if (!head.ends_with("\r\n\r\n")) return std::nullopt;
    Request r;
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The target lies between the first and the last space: "GET /a HTTP/1.1" has them at 3 and 6,
    // which leaves "/a". With a single space both searches meet at the same place.
    std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return std::nullopt;
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // An empty line, found where a header would start, ends the headers.
        if (end == pos || end == std::string::npos) break;
        std::string h = head.substr(pos, end - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            const std::string name = text::ascii_lower(h.substr(0, colon));
            // A header given twice keeps its last value. Lines without a colon are skipped, not
            // refused.
            r.headers[name] = std::string(text::trim_unicode_white_space(h.substr(colon + 1)));
        }
        pos = end + 2;
    }
    return r;
}

// `extra`: further header lines, each ending in CRLF.
void respond_http(int fd, int status, std::string_view type, std::string_view body,
                  const std::optional<std::string>& csp = std::nullopt, std::string_view extra = {}) {
    // The length counts the body's bytes, and the connection is announced as closing because each
    // HTTP request gets its own. The reason text is only "OK" or "Error"; clients go by the
    // number.
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: " + std::string(type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (csp) head += "Content-Security-Policy: " + *csp + "\r\n";
    head += extra;
    head += "\r\n";
    send_all(fd, head);
    send_all(fd, body);
}

// Builds one complete, unmasked frame, as a server must send it. The text "hi" becomes 0x81 0x02
// 'h' 'i'; opcode 0xA makes the first byte 0x8A.
std::string ws_frame(std::string_view payload, unsigned char opcode = 0x1) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        // 126 announces a 16-bit big-endian length: 300 bytes are written as 126, 0x01, 0x2C.
        f.push_back(126);
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        // 127 announces a 64-bit length, written from the highest byte down.
        f.push_back(127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
    }
    f.append(payload);
    return f;
}

// One connected page. It is held through shared pointers by the connection list, the reading
// thread and replies not yet given, so a late answer still finds the object.
struct Conn {
    int fd;
    std::string label;
    // Replies, events and pongs can come from different threads; holding this for a whole frame
    // keeps their bytes from mixing on the socket.
    std::mutex send_mu;
    bool send_text(std::string_view text) {
        std::lock_guard lock(send_mu);
        return send_all(fd, ws_frame(text));
    }
};

// The in-memory shell of the bridge: windows are the pages the harness opened (or was asked
// to open); events go to their sockets; work for the main thread runs on the process's main
// thread. Tray, shortcut and clipboard stay in the headless shell.
class BridgeShell final : public Shell {
public:
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mu_);
        std::vector<std::string> labels;
        for (auto& [l, v] : windows_) labels.push_back(l);
        return labels;
    }
    // Takes mu_ itself, and the mutex is not recursive, so it must not be called with mu_ held.
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mu_);
        return windows_.contains(std::string(label));
    }
    bool is_window_visible(std::string_view label) override {
        std::lock_guard lock(mu_);
        auto it = windows_.find(std::string(label));
        return it != windows_.end() && it->second;
    }
    std::vector<WindowInfo> list_windows() override {
        std::lock_guard lock(mu_);
        std::vector<WindowInfo> out;
        for (auto& [l, v] : windows_) out.push_back({l, v});
        return out;
    }
    // A page has no native window: visibility is tracked, closing tells the harness, and
    // moving or maximising has nothing to act on.
    std::expected<void, std::string> window_action(std::string_view label, WindowAction action) override {
        // Gives an unknown label the same error for every action. The lock is free again after
        // this check, which is why set_visible looks the label up once more.
        if (!has_window(label)) return std::unexpected("window not found: " + std::string(label));
        switch (action) {
            // Only visibility is tracked, so restoring and focusing a window amount to showing it.
            case WindowAction::show:
            case WindowAction::unminimize:
            case WindowAction::focus: return set_visible(label, true);
            case WindowAction::hide: return set_visible(label, false);
            // Both remove the window at once, without asking its page first.
            case WindowAction::close:
            case WindowAction::destroy: close_window(std::string(label)); return {};
            case WindowAction::start_dragging:
            case WindowAction::toggle_maximize:
            case WindowAction::enter_fullscreen:
            case WindowAction::leave_fullscreen: return {};
        }
        return {};
    }
    // A browser page has no task-list entry to mark.
    std::expected<void, std::string> request_user_attention(std::string_view label) override {
        if (!has_window(label)) return std::unexpected("window not found: " + std::string(label));
        return {};
    }
    std::expected<double, std::string> window_scale_factor(std::string_view label) override {
        if (!has_window(label)) return std::unexpected("window not found: " + std::string(label));
        return 1.0;
    }
    std::vector<MonitorInfo> monitors() override { return headless_.monitors(); }
    // A window the core or a page asks for is recorded (the harness opens its page); its
    // geometry and looks live in the in-memory shell, since a browser page has none.
    std::expected<void, std::string> create_window(const WindowOptions& options) override {
        if (has_window(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
        // If the in-memory shell refuses, the window is neither recorded nor announced.
        if (auto made = headless_.create_window(options); !made) return made;
        add_window(options.label, options.visible);
        json::Value p = json::Value::object();
        p.set("label", json::Value(options.label));
        p.set("url", json::Value(options.url));
        // The empty label addresses every connection. Sent last, so that the window is already
        // known when a page reacts to the event.
        send_event({}, "shell:open-window", p);
        return {};
    }
    std::expected<WindowFrame, std::string> window_frame(std::string_view label) override {
        // This and the geometry and appearance setters below go by the in-memory shell's own
        // windows, not by windows_. A page that merely connected under a new label was added to
        // windows_ alone.
        return headless_.window_frame(label);
    }
    std::expected<void, std::string> set_window_position(std::string_view label, int x, int y) override {
        return headless_.set_window_position(label, x, y);
    }
    std::expected<void, std::string> set_window_size(std::string_view label, int width, int height) override {
        return headless_.set_window_size(label, width, height);
    }
    std::expected<void, std::string> set_window_min_size(std::string_view label, int width, int height) override {
        return headless_.set_window_min_size(label, width, height);
    }
    std::expected<void, std::string> set_window_max_size(std::string_view label, int width, int height) override {
        return headless_.set_window_max_size(label, width, height);
    }
    std::expected<void, std::string> set_window_opacity(std::string_view label, double opacity) override {
        return headless_.set_window_opacity(label, opacity);
    }
    std::expected<void, std::string> set_window_aspect(std::string_view label, AspectLock lock) override {
        return headless_.set_window_aspect(label, std::move(lock));
    }
    std::expected<void, std::string> set_window_ignore_cursor_events(std::string_view label, bool ignore) override {
        return headless_.set_window_ignore_cursor_events(label, ignore);
    }
    std::expected<void, std::string> set_window_cursor(std::string_view label, CursorIcon icon) override {
        return headless_.set_window_cursor(label, icon);
    }
    std::expected<void, std::string> set_window_keep_above(std::string_view label, bool above) override {
        return headless_.set_window_keep_above(label, above);
    }
    std::expected<void, std::string> set_window_sticky(std::string_view label, bool sticky) override {
        return headless_.set_window_sticky(label, sticky);
    }
    // A browser page has no window manager that could ask for a close: nothing to hold (a
    // test sends the page kCloseRequestedEvent itself, through emit_to).
    std::expected<void, std::string> set_window_close_by_page(std::string_view label, bool) override {
        if (!has_window(label)) return std::unexpected("window not found: " + std::string(label));
        return {};
    }
    std::expected<PointerState, std::string> pointer_state() override { return headless_.pointer_state(); }
    void open_file_dialog(
        std::string_view parent_label, const OpenDialogRequest& request,
        std::function<void(std::expected<std::vector<std::string>, std::string>)> done) override {
        headless_.open_file_dialog(parent_label, request, std::move(done));
    }
    void emit(std::string_view event, const json::Value& payload) override {
        send_event({}, event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override {
        send_event(std::string(label), event, payload);
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    void run_on_main(std::function<void()> work) override {
        // Work handed over on the main thread runs at once, ahead of anything queued. Other
        // threads only queue it and do not wait for its result.
        if (on_main_thread()) return work();
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(work));
        cv_.notify_all();
    }
    void exit(int code) override {
        std::lock_guard lock(mu_);
        // The first exit code wins; later calls leave it as it is. The loop notices it once the
        // work it is running has returned.
        if (!exit_code_) exit_code_ = code;
        cv_.notify_all();
    }
    std::expected<void, std::string> set_tray_menu(
        const TrayMenu& menu, std::function<void(const std::string&)> on_activate) override {
        return headless_.set_tray_menu(menu, std::move(on_activate));
    }
    std::expected<void, std::string> register_global_shortcut(
        std::string_view accelerator, std::function<void()> on_pressed) override {
        return headless_.register_global_shortcut(accelerator, std::move(on_pressed));
    }
    std::expected<void, std::string> unregister_global_shortcut(std::string_view accelerator) override {
        return headless_.unregister_global_shortcut(accelerator);
    }
    void unregister_all_global_shortcuts() override { headless_.unregister_all_global_shortcuts(); }
    std::expected<HotKey, std::string> parse_global_shortcut(std::string_view accelerator) override {
        return headless_.parse_global_shortcut(accelerator);
    }
    std::optional<ClipboardImage> read_clipboard_image() override {
        return headless_.read_clipboard_image();
    }
    std::uint64_t clipboard_change_count() override { return headless_.clipboard_change_count(); }
    void set_clipboard_change_callback(std::function<void()> on_change) override {
        headless_.set_clipboard_change_callback(std::move(on_change));
    }
    bool clipboard_has_image() override { return headless_.clipboard_has_image(); }
    std::expected<void, std::string> write_clipboard_text(std::string_view text) override {
        return headless_.write_clipboard_text(text);
    }
    // Pages under test never start a browser: the link is only recorded.
    std::expected<void, std::string> open_url(const std::string& url) override {
        return headless_.open_url(url);
    }

    // ---- Bridge side ----
    int loop() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
                // Checked before the queue, so work still waiting when the exit is asked for is
                // dropped.
                if (exit_code_) return *exit_code_;
                // Moved out so that it runs without the lock: the work may well ask for windows or
                // queue more, and both take mu_.
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    void add_window(const std::string& label, bool visible) {
        std::lock_guard lock(mu_);
        // An existing entry stays untouched. "main" is registered hidden at startup, so its page
        // attaching with true leaves it hidden until a show action.
        windows_.emplace(label, visible);
    }
    // As in the desktop program, the last window to go ends the run with status 0.
    void close_window(const std::string& label) {
        bool last = false;
        {
            std::lock_guard lock(mu_);
            // True only if this call removed the final entry. With "main" and one other window
            // open, closing the other gives false and then closing "main" gives true; closing an
            // unknown label gives false even when the map is empty.
            last = windows_.erase(label) > 0 && windows_.empty();
        }
        headless_.remove_window(label);
        json::Value p = json::Value::object();
        p.set("label", json::Value(label));
        send_event({}, "shell:close-window", p);
        // Comes after the event, so pages are told before the loop can end, and outside the block
        // above, because exit takes mu_ too.
        if (last) exit(0);
    }
    void attach(const std::shared_ptr<Conn>& conn) {
        // Takes and releases mu_ before conn_mu_ is locked, so the two are not held together.
        // Several connections may share a label, and each then gets that window's events.
        add_window(conn->label, true);
        std::lock_guard lock(conn_mu_);
        conns_.push_back(conn);
    }
    // Removes the connection but not its window: a page that reloads finds its visibility
    // unchanged, and losing the last socket does not end the run.
    void detach(const std::shared_ptr<Conn>& conn) {
        std::lock_guard lock(conn_mu_);
        conns_.erase(std::remove(conns_.begin(), conns_.end(), conn), conns_.end());
    }

private:
    std::expected<void, std::string> set_visible(std::string_view label, bool visible) {
        std::lock_guard lock(mu_);
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
        it->second = visible;
        return {};
    }
    // Sends one event to the connections with this label, or to all of them if the label is empty.
    // The message is written once and shared by all targets.
    void send_event(const std::string& label, std::string_view event, const json::Value& payload) {
        json::Value msg = json::Value::object();
        msg.set("event", json::Value(event));
        msg.set("payload", payload);
        const std::string text = json::write_compact(msg);
        // The targets are copied under the lock and written to after it is released, so a slow
        // socket does not hold up attach and detach. The copied pointers keep each connection
        // object alive meanwhile.
        std::vector<std::shared_ptr<Conn>> targets;
        {
            std::lock_guard lock(conn_mu_);
            for (auto& c : conns_) {
                if (label.empty() || c->label == label) targets.push_back(c);
            }
        }
        // A failed send is ignored here; the connection's own reading loop is what detaches it.
        for (auto& c : targets) c->send_text(text);
    }

    // Taken at construction, which makes the constructing thread the main one.
    const std::thread::id main_ = std::this_thread::get_id();
    HeadlessShell headless_;
    // Guards queue_, exit_code_ and windows_; cv_ waits on it for work or an exit code.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    // Empty while the run goes on.
    std::optional<int> exit_code_;
    std::map<std::string, bool> windows_;
    // Guards conns_ alone.
    std::mutex conn_mu_;
    std::vector<std::shared_ptr<Conn>> conns_;
};

// Everything the connection threads share. The dispatcher is declared after the shell and runtime
// it is built from, so it is destroyed before them.
struct Bridge {
    BridgeOptions options;
    BridgeShell shell;
    dispatch::Runtime runtime;
    std::unique_ptr<dispatch::Dispatcher> dispatcher;
    std::string token;
    unsigned short port = 0;

    using Reply = std::function<void(std::expected<json::Value, std::string>)>;

    // Runs on the connection's thread and hands the command to the main thread. Text that is not a
    // JSON object is dropped without an answer; an object without a string "cmd" gets an error
    // reply.
    void handle_message(const std::shared_ptr<Conn>& conn, const std::string& text) {
        auto parsed = json::parse(text);
        if (!parsed || !parsed->is_object()) return;
        const json::Value* id = parsed->find("id");
        const json::Value* cmd = parsed->find("cmd");
        const json::Value* args = parsed->find("args");
        json::Value id_value = id ? *id : json::Value();
        // Holds copies of the connection and the id, because the answer may come long after this
        // function has returned. The id goes back as it came, so the page can match answers that
        // arrive out of order.
        Reply reply = [conn, id_value](std::expected<json::Value, std::string> answer) {
            json::Value out = json::Value::object();
            out.set("id", id_value);
            out.set("ok", json::Value(answer.has_value()));
            if (answer) out.set("value", std::move(*answer));
            else out.set("error", json::Value(answer.error()));
            conn->send_text(json::write_compact(out));
        };
        if (!cmd || !cmd->is_string()) return reply(std::unexpected("malformed command request"));
        std::string name = cmd->as_string();
        json::Value arg_value = args ? *args : json::Value::object();
        std::string label = conn->label;
        if (ops::is_shell_op_name(name)) {
            // Everything is captured by value: the parsed message is gone by the time the main
            // thread runs this.
            shell.run_on_main([this, label, name, arg_value, reply] {
                ops::dispatch(shell, label, name, arg_value, reply);
            });
            return;
        }
        // Mutable so that the arguments can be moved into the call; the closure runs only once.
        shell.run_on_main([this, name, arg_value, label, reply]() mutable {
            dispatcher->dispatch_command(dispatch::CommandCall{
                name, dispatch::CallBody::from_json(std::move(arg_value)), label,
                dispatch::Responder([reply](dispatch::Answer a) { reply(std::move(a)); })});
        });
    }

    void websocket(int fd, const Request& req) {
        const std::string origin = req.headers.contains("origin") ? req.headers.at("origin") : "";
        const std::string self = "http://127.0.0.1:" + std::to_string(port);
        const std::string self_name = "http://localhost:" + std::to_string(port);
        // Both the token and the page's origin must match. The token travels in the query because
        // a browser's WebSocket API cannot set headers. The two origins are the two names under
        // which the same page can be opened; a request without an origin compares as empty and is
        // refused.
        if (!text::secret_equal(assets::query_value(req.target, "token"), token) || (origin != self && origin != self_name)) {
            respond_http(fd, 403, "text/plain", "forbidden");
            return;
        }
        auto key = req.headers.find("sec-websocket-key");
        if (key == req.headers.end()) return respond_http(fd, 400, "text/plain", "not a websocket");
        send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + websocket_accept(key->second) + "\r\n\r\n");
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        conn->label = assets::percent_decode(assets::query_value(req.target, "label"));
        // Falls back to the window that is registered at startup.
        if (conn->label.empty()) conn->label = "main";
        // Must follow the handshake answer: once attached, the connection can receive events from
        // other threads, and a frame sent before the 101 response would break the handshake.
        shell.attach(conn);
        std::string message;
        for (;;) {
            unsigned char hdr[2];
            if (!recv_exact(fd, reinterpret_cast<char*>(hdr), 2)) break;
            const bool fin = hdr[0] & 0x80;
            const unsigned opcode = hdr[0] & 0x0F;
            std::uint64_t len = hdr[1] & 0x7F;
            // Lengths up to 125 stand in the header itself; 126 and 127 mean that 2 or 8
            // big-endian bytes follow. After 126, the bytes 0x01 0x2C give 1 * 256 + 44 = 300.
            if (len == 126 || len == 127) {
                unsigned char ext[8];
                const int n = len == 126 ? 2 : 8;
                if (!recv_exact(fd, reinterpret_cast<char*>(ext), n)) break;
                len = 0;
                for (int i = 0; i < n; ++i) len = (len << 8) | ext[i];
            }
            // Tested before the payload buffer is allocated, since the length is the client's
            // word; 64u << 20 is 67108864 bytes.
            if (len > (64u << 20) || !(hdr[1] & 0x80)) break;  // clients must mask
            unsigned char mask[4];
            if (!recv_exact(fd, reinterpret_cast<char*>(mask), 4)) break;
            std::string payload(len, '\0');
            if (len > 0 && !recv_exact(fd, payload.data(), len)) break;
            // The four mask bytes repeat over the payload and start anew with each frame: byte 5
            // is combined with mask[1].
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(mask[i % 4]);
            if (opcode == 0x8) break;
            if (opcode == 0x9) {
                // A ping gets its own payload back in a pong. The lock is taken here because
                // send_text builds text frames only. A ping may arrive between two fragments, so
                // the message collected so far is left alone.
                std::lock_guard lock(conn->send_mu);
                send_all(fd, ws_frame(payload, 0xA));
                continue;
            }
            // A long message comes as a text frame without the final bit, followed by continuation
            // frames with opcode 0; it is handled once the final one is in. Binary frames and
            // pongs are read and ignored.
            if (opcode == 0x1 || opcode == 0x0) {
                message += payload;
                if (fin) {
                    handle_message(conn, message);
                    message.clear();
                }
            }
        }
        shell.detach(conn);
    }

    void serve_http(int fd, const Request& req) {
        std::string_view target = req.target;
        // Only the asset route itself: the page's own files live under "/assets/".
        if (target == "/asset" || target.starts_with("/asset?")) {
            auto path = assets::resolve_asset_path("/" + assets::query_value(target, "path"), options.cache_root,
                                                   options.asset_file_allowed);
            // The resolver's error text chooses the status: exactly "not found" gives 404, any
            // other reason 403.
            if (!path) return respond_http(fd, path.error() == "not found" ? 404 : 403, "text/plain",
                                           path.error());
            // Connection threads may decode: the answer is the desktop program's own.
            assets::AssetRendition answer;
            if (options.asset_rendition) answer = options.asset_rendition(*path, assets::requested_fit(target));
            if (answer.refused) return respond_http(fd, 415, "text/plain", "not a picture");
            std::string extra;
            // Each line ends in CRLF, as respond_http expects. These headers go with both
            // successful answers below, the made picture and the plain file.
            for (const auto& [name, value] : assets::rendition_headers(answer)) extra += name + ": " + value + "\r\n";
            // A rendition with bytes is the answer and brings its own content type; without bytes,
            // the file is sent as it stands on disk.
            if (!answer.bytes.empty()) return respond_http(fd, 200, answer.content_type, answer.bytes, std::nullopt, extra);
            auto bytes = paths::read_file(*path);
            // The path was resolved a moment ago, but the file can still be missing or unreadable
            // by now.
            if (!bytes) return respond_http(fd, 404, "text/plain", "not found");
            return respond_http(fd, 200, assets::content_type_for(path->string()), *bytes, std::nullopt, extra);
        }
        // Every other path is answered from the embedded assets, so options.assets must not be
        // null.
        auto response = assets::respond_app_request(*options.assets, target, options.csp);
        respond_http(fd, response.status, response.content_type, response.body, response.csp);
    }

    // Owns the socket for its whole life: every branch comes back here, and the close at the end
    // serves them all.
    void connection(int fd) {
        // Limits each wait for request bytes to 30 seconds, so a client that connects and stays
        // silent does not keep its thread. It is then closed without an answer.
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (auto req = read_request(fd)) {
            auto upgrade = req->headers.find("upgrade");
            if (req->method == "GET" && upgrade != req->headers.end() &&
                (upgrade->second == "websocket" || upgrade->second == "WebSocket")) {
                // Zero switches the receive timeout off; otherwise a page that sends nothing for
                // 30 seconds would be cut off.
                tv = {0, 0};  // pages stay connected
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                websocket(fd, *req);
            } else if (req->method == "GET") {
                serve_http(fd, *req);
            } else {
                respond_http(fd, 405, "text/plain", "method not allowed");
            }
        }
        ::close(fd);
    }
};

}  // namespace

// Must be called on the main thread, since the shell built here takes the calling thread as its
// main one. It returns only when startup fails; after that the process ends here with the loop's
// exit code.
int run_test_bridge(const dispatch::CommandTable& table, dispatch::StateRegistry& states,
                    BridgeOptions options) {
    auto bridge = std::make_unique<Bridge>();
    bridge->options = std::move(options);
    bridge->dispatcher = std::make_unique<dispatch::Dispatcher>(
        table, dispatch::App{bridge->shell, bridge->runtime, states});
    unsigned char raw[16];
    if (!paths::random_bytes(raw)) {
        std::fputs("test bridge: no random bytes\n", stderr);
        return product::kStartupFailureExit;
    }
    // 16 bytes become 32 hex digits, which need no escaping in the printed address.
    bridge->token = text::to_hex_lower(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(bridge->options.port);
    // Binds to the loopback address only, so other machines cannot connect. Address and port are
    // stored in network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Lets a restarted bridge bind a fixed port again while old connections on it are still
    // winding down.
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Also catches a failed socket call, before the descriptor is used for binding.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "test bridge: cannot listen on 127.0.0.1:%u\n", bridge->options.port);
        return product::kStartupFailureExit;
    }
    // With port 0 the system picks the port at bind, so the real one is read back. The origin
    // check and the printed address both need it.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    bridge->port = ntohs(addr.sin_port);

    // Registered before on_ready, so the callback already finds the main window.
    bridge->shell.add_window("main", false);
    dispatch::App app{bridge->shell, bridge->runtime, states};
    // The socket is already listening, but nothing is accepted yet: an early client waits in the
    // backlog until the callback is done.
    if (bridge->options.on_ready) bridge->options.on_ready(app);

    // A plain pointer is enough for the detached threads, because the bridge is never destroyed
    // once they have started.
    Bridge* b = bridge.get();
    std::thread([b, listener] {
        for (;;) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // These two concern a single attempt, so accepting goes on; any other error ends
                // this thread.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            // Each connection needs its own thread, as a WebSocket occupies it until the page
            // leaves.
            std::thread([b, fd] { b->connection(fd); }).detach();
        }
    }).detach();
    std::printf("vistelo: test bridge at http://127.0.0.1:%u/?ipcLabel=main&ipcToken=%s\n", b->port,
                b->token.c_str());
    // Output into a pipe is buffered in full, so without this a harness waiting for the address
    // would not see it.
    std::fflush(stdout);
    const int code = bridge->shell.loop();
    // _Exit writes out no buffered streams, so they are all flushed first.
    std::fflush(nullptr);
    std::_Exit(code);  // connection threads still hold the bridge
}

}  // namespace vistelo::test_bridge
