/*
 * Runs the application's commands behind an HTTP server on the loopback address, with connected
 * pages taking the place of native windows. run_test_bridge opens the listener, prints the address
 * with a random token and then works through BridgeShell::loop on its own thread, while each
 * connection gets a thread in Bridge::connection. That thread answers one HTTP request or turns
 * into a WebSocket, whose commands it hands to the main thread with run_on_main; replies and
 * events return through the Conn. The connection threads are detached and use the Bridge without
 * owning it, so after a successful start the process ends through std::_Exit and the Bridge is not
 * destroyed.
 */
#include "src/shell/test_bridge/test_bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/random.h>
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
#include "src/lib/startup.hpp"
#include "src/shell/assets/asset_scope.hpp"
#include "src/shell/assets/capability.hpp"
#include "src/shell/assets/router.hpp"
#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::shell::test_bridge {

// The WebSocket handshake answer: the client's key with the protocol's fixed GUID appended, hashed
// with SHA-1 and encoded in base64. The 20 raw digest bytes are encoded, not their hex form, and
// the explicit size matters because a digest may contain null bytes.
std::string websocket_accept(std::string_view key) {
    const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The whole text must be a decimal number in range: "8080" is accepted, while "80a", "65536" and
// an empty text give none. 0 is accepted.
std::optional<unsigned short> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535 ||
        text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

namespace {

bool send_all(int fd, std::string_view data) { return paths::send_all(fd, data) == 0; }

// recv may return fewer bytes than asked for, so this repeats until size is used up. False covers
// a closed peer, an error and an expired receive timeout; the buffer may then be partly filled.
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

// Reads one byte at a time so that nothing after the blank line is consumed. On an upgraded
// connection the next bytes are WebSocket frames, and websocket reads them from the same socket.
std::optional<Request> read_request(int fd) {
    std::string head;
    char c;
    while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
        if (!recv_exact(fd, &c, 1)) return std::nullopt;
        head.push_back(c);
    }
    // The loop above also stops at 16384 bytes, so a head that is too long is told apart from a
    // complete one here.
    if (!head.ends_with("\r\n\r\n")) return std::nullopt;
    Request r;
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The first and the last space delimit the target: "GET /a?x=1 HTTP/1.1" gives "GET" and
    // "/a?x=1". A line with fewer than two spaces is refused.
    std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return std::nullopt;
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // An empty line, found where the next header would start, ends the headers.
        if (end == pos || end == std::string::npos) break;
        std::string h = head.substr(pos, end - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            const std::string name = text::ascii_lower(h.substr(0, colon));
            // Names are lowered because HTTP headers ignore case and the lookups below use
            // lower-case names. A repeated header keeps its last value.
            r.headers[name] = std::string(text::trim_unicode_white_space(h.substr(colon + 1)));
        }
        pos = end + 2;
    }
    return r;
}

// For "/?a=1&b=2" and key "b" this returns "2". The first match wins and the value comes back
// still percent-encoded, so websocket decodes the label itself. A missing key and an empty value
// both give an empty string.
std::string query_value(std::string_view target, std::string_view key) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        // Without "=" the whole pair is the name, so a bare "b" matches key "b" with an empty
        // value.
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Each connection carries one response: the header announces the close and connection() closes the
// socket afterwards. no-store makes the browser ask again instead of reusing an earlier answer.
void respond_http(int fd, int status, std::string_view type, std::string_view body,
                  const std::optional<std::string>& csp = std::nullopt) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: " + std::string(type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (csp) head += "Content-Security-Policy: " + *csp + "\r\n";
    head += "\r\n";
    send_all(fd, head);
    send_all(fd, body);
}

// Builds one complete, unmasked frame, as a server sends it; 0x80 marks it as final. The length
// takes one byte below 126, the marker 126 and two bytes up to 65535, and the marker 127 and eight
// bytes above that, high byte first. A payload of 300 bytes gets 126, 1, 44, since 1 * 256 + 44 =
// 300.
std::string ws_frame(std::string_view payload, unsigned char opcode = 0x1) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        f.push_back(126);
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        f.push_back(127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
    }
    f.append(payload);
    return f;
}

// One attached page. Its label says which window it stands for and is the name its commands are
// checked under. fd is borrowed: connection() closes it.
struct Conn {
    int fd;
    std::string label;
    // Replies, events and pongs are sent from different threads; the lock keeps the bytes of one
    // frame from landing inside another.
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
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mu_);
        return windows_.contains(std::string(label));
    }
    bool is_window_visible(std::string_view label) override {
        std::lock_guard lock(mu_);
        auto it = windows_.find(std::string(label));
        return it != windows_.end() && it->second;
    }
    std::expected<void, std::string> show_window(std::string_view label) override {
        return set_visible(label, true);
    }
    std::expected<void, std::string> hide_window(std::string_view label) override {
        return set_visible(label, false);
    }
    // Focus is not tracked separately, so focusing a window just makes it visible.
    std::expected<void, std::string> focus_window(std::string_view label) override {
        return set_visible(label, true);
    }
    void emit(std::string_view event, const json::Value& payload) override {
        // An empty label addresses every attached page.
        send_event({}, event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override {
        send_event(std::string(label), event, payload);
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    void run_on_main(std::function<void()> work) override {
        // Work from the main thread runs at once, ahead of what is queued, and before mu_ is
        // taken: the mutex is not recursive, so work that calls back into the shell would
        // otherwise block itself.
        if (on_main_thread()) return work();
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(work));
        cv_.notify_all();
    }
    void exit(int code) override {
        std::lock_guard lock(mu_);
        // The first exit code wins; a later call does not replace it.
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
    std::optional<ClipboardImage> read_clipboard_image() override {
        return headless_.read_clipboard_image();
    }
    std::uint64_t clipboard_change_count() override { return headless_.clipboard_change_count(); }

    // ---- Bridge side ----
    int loop() {
        // Runs on the main thread until exit is called, one piece of work at a time in the order
        // it was queued.
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
                // Looked at before the queue, so work still waiting when exit is called is not
                // run.
                if (exit_code_) return *exit_code_;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called after mu_ is released, because the work itself uses shell methods that lock
            // it.
            work();
        }
    }
    void add_window(const std::string& label, bool visible) {
        std::lock_guard lock(mu_);
        // emplace leaves an existing entry as it is. "main" is registered hidden at startup, so a
        // page attaching as "main" does not make it visible.
        windows_.emplace(label, visible);
    }
    // Only records the window and announces it; whoever receives the event has to load the url.
    // The window therefore exists before its page has connected.
    void open_window(const std::string& label, const std::string& url) {
        add_window(label, true);
        json::Value p = json::Value::object();
        p.set("label", json::Value(label));
        p.set("url", json::Value(url));
        send_event({}, "shell:open-window", p);
    }
    // The entry is gone before the event is sent, so a page that asks on receiving it no longer
    // finds the window. The page's socket stays attached until the page disconnects.
    void close_window(const std::string& label) {
        {
            std::lock_guard lock(mu_);
            windows_.erase(label);
        }
        json::Value p = json::Value::object();
        p.set("label", json::Value(label));
        send_event({}, "shell:close-window", p);
    }
    void attach(const std::shared_ptr<Conn>& conn) {
        add_window(conn->label, true);
        std::lock_guard lock(conn_mu_);
        conns_.push_back(conn);
    }
    // The window entry stays, so a page that reconnects, as after a reload, finds its window with
    // the same visibility.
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
    // Writes the text once and sends it to each match. The targets are copied under the lock and
    // sent to without it, so a slow page does not hold up attach and detach, and the shared
    // pointers keep each Conn alive meanwhile.
    void send_event(const std::string& label, std::string_view event, const json::Value& payload) {
        json::Value msg = json::Value::object();
        msg.set("event", json::Value(event));
        msg.set("payload", payload);
        const std::string text = json::write_compact(msg);
        std::vector<std::shared_ptr<Conn>> targets;
        {
            std::lock_guard lock(conn_mu_);
            for (auto& c : conns_) {
                if (label.empty() || c->label == label) targets.push_back(c);
            }
        }
        for (auto& c : targets) c->send_text(text);
    }

    // Taken when the shell is constructed, so it has to be constructed on the thread that later
    // calls loop.
    const std::thread::id main_ = std::this_thread::get_id();
    HeadlessShell headless_;
    // Guards queue_, exit_code_ and windows_; conn_mu_ guards conns_ alone. The two are not held
    // together, so they need no fixed order.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::optional<int> exit_code_;
    std::map<std::string, bool> windows_;
    std::mutex conn_mu_;
    std::vector<std::shared_ptr<Conn>> conns_;
};

// What the connection threads share. options, token and port are set before the accepting thread
// starts and only read afterwards, so they need no lock.
struct Bridge {
    BridgeOptions options;
    BridgeShell shell;
    lib::Runtime runtime;
    std::unique_ptr<lib::Dispatcher> dispatcher;
    std::string token;
    unsigned short port = 0;

    using Reply = std::function<void(std::expected<json::Value, std::string>)>;

    // Stands in for the native window, event, dialog and file operations. handle_message queues it
    // for the main thread after the capability check. An operation without a case here succeeds
    // with an empty value.
    std::expected<json::Value, std::string> shell_op(const std::string& caller, std::string_view plugin,
                                                     std::string_view op, const json::Value& args) {
        // A missing argument and one that is not a string both count as empty.
        auto text_arg = [&](std::string_view key) -> std::string {
            const json::Value* v = args.find(key);
            return v && v->is_string() ? v->as_string() : std::string();
        };
        std::string label = text_arg("label");
        // Without a label the operation applies to the window that sent it.
        if (label.empty()) label = caller;
        if ((plugin == "window" && op == "create") ||
            (plugin == "webview" && op == "create_webview_window")) {
            const json::Value* o = args.find("options");
            // The window's settings may be nested under "options" or given directly as arguments.
            const json::Value& opts = o ? *o : args;
            const json::Value* l = opts.find("label");
            const json::Value* u = opts.find("url");
            if (!l || !l->is_string() || l->as_string().empty()) {
                return std::unexpected("a window needs a label");
            }
            // Refused here because open_window would keep the existing entry and merely announce
            // the window a second time.
            if (shell.has_window(l->as_string())) {
                return std::unexpected("a window labelled " + l->as_string() + " exists");
            }
            shell.open_window(l->as_string(), u && u->is_string() ? u->as_string() : "/");
            return json::Value();
        }
        if (plugin == "window" || plugin == "webview") {
            // Answered before the label check below, as these do not concern a particular window.
            if (op == "get_all_windows" || op == "get_all_webviews") {
                json::Value all = json::Value::array();
                for (auto& l : shell.window_labels()) all.push(json::Value(l));
                return all;
            }
            if (!shell.has_window(label)) return std::unexpected("window not found: " + label);
            // The window was just looked up, so the results are dropped. Restoring a minimized
            // window counts as showing it, since minimizing is not tracked.
            if (op == "show" || op == "set_focus" || op == "unminimize") (void)shell.show_window(label);
            else if (op == "hide") (void)shell.hide_window(label);
            else if (op == "close" || op == "destroy") shell.close_window(label);
            else if (op == "is_visible") return json::Value(shell.is_window_visible(label));
            else if (op == "scale_factor") return json::Value(1);
            return json::Value();
        }
        if (plugin == "event") {
            const json::Value* p = args.find("payload");
            const std::string event = text_arg("event");
            if (event.empty()) return std::unexpected("an event needs a name");
            if (op == "emit") shell.emit(event, p ? *p : json::Value());
            if (op == "emit_to") {
                std::string target = text_arg("target");
                if (target.empty()) target = text_arg("label");
                shell.emit_to(target, event, p ? *p : json::Value());
            }
            return json::Value();
        }
        // No dialog appears: a message is reported as confirmed, and other dialog operations
        // return an empty value.
        if (plugin == "dialog") return op == "message" ? json::Value(true) : json::Value();
        if (plugin == "fs") return std::unexpected("forbidden path: " + text_arg("path"));
        return json::Value();  // recorded no-op: there is no native window behind a page
    }

    // Runs on the connection's thread and leaves the actual work to the main thread. Text that is
    // not a JSON object gets no answer, as there is no id to answer to; a request without a usable
    // command gets an error reply.
    void handle_message(const std::shared_ptr<Conn>& conn, const std::string& text) {
        auto parsed = json::parse(text);
        if (!parsed || !parsed->is_object()) return;
        const json::Value* id = parsed->find("id");
        const json::Value* cmd = parsed->find("cmd");
        const json::Value* args = parsed->find("args");
        json::Value id_value = id ? *id : json::Value();
        // Holds the connection and the id by value, because the answer may come long after this
        // method has returned. The id is sent back unchanged so the page can match the answer to
        // its request.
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
        // "plugin:window|show" becomes "window|show" and is split at the bar into plugin "window"
        // and operation "show". A name without either prefix leaves rest empty and goes to the
        // command dispatcher.
        std::string_view rest = name;
        if (rest.starts_with("shell:")) rest.remove_prefix(6);
        else if (rest.starts_with("plugin:")) rest.remove_prefix(7);
        else rest = {};
        if (!rest.empty()) {
            std::size_t bar = rest.find('|');
            if (bar == std::string_view::npos) return reply(std::unexpected("malformed shell operation"));
            std::string plugin(rest.substr(0, bar)), op(rest.substr(bar + 1));
            // Checked under the connection's label before anything is queued, so a refused
            // operation never reaches shell_op.
            if (auto ok = assets::check_capability(label, true, plugin, op); !ok) {
                return reply(std::unexpected(ok.error()));
            }
            // The captures are copies, since this runs after the local variables here are gone.
            shell.run_on_main([this, label, plugin, op, arg_value, reply] {
                reply(shell_op(label, plugin, op, arg_value));
            });
            return;
        }
        // The lambda is mutable so that the arguments can be moved into the call. The Responder
        // carries the reply along, so the command may answer after dispatch_command has returned.
        shell.run_on_main([this, name, arg_value, label, reply]() mutable {
            dispatcher->dispatch_command(lib::CommandCall{
                name, lib::CallBody::from_json(std::move(arg_value)), label,
                lib::Responder([reply](lib::Answer a) { reply(std::move(a)); })});
        });
    }

    // Checks the request, completes the handshake and then reads frames until the page closes or a
    // read fails. It blocks its thread for as long as the page is connected.
    void websocket(int fd, const Request& req) {
        const std::string origin = req.headers.contains("origin") ? req.headers.at("origin") : "";
        const std::string self = "http://127.0.0.1:" + std::to_string(port);
        const std::string self_name = "http://localhost:" + std::to_string(port);
        // Both are required: the token printed at startup and an Origin naming this bridge.
        // Browsers send the Origin of the page that opens a WebSocket, so a page from another site
        // is refused even with the right token. A missing Origin is compared as empty and refused
        // too.
        if (!text::secret_equal(query_value(req.target, "token"), token) || (origin != self && origin != self_name)) {
            respond_http(fd, 403, "text/plain", "forbidden");
            return;
        }
        auto key = req.headers.find("sec-websocket-key");
        if (key == req.headers.end()) return respond_http(fd, 400, "text/plain", "not a websocket");
        // Sent before the connection is attached; otherwise an event frame could reach the page
        // ahead of the handshake answer.
        send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + websocket_accept(key->second) + "\r\n\r\n");
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        conn->label = assets::percent_decode(query_value(req.target, "label"));
        if (conn->label.empty()) conn->label = "main";
        shell.attach(conn);
        std::string message;
        for (;;) {
            unsigned char hdr[2];
            if (!recv_exact(fd, reinterpret_cast<char*>(hdr), 2)) break;
            // The first byte holds the final flag and the opcode, the second the mask flag and a
            // 7-bit length: 0x81 0x85 is a final, masked text frame of 5 bytes.
            const bool fin = hdr[0] & 0x80;
            const unsigned opcode = hdr[0] & 0x0F;
            std::uint64_t len = hdr[1] & 0x7F;
            if (len == 126 || len == 127) {
                unsigned char ext[8];
                // 126 announces a two-byte length, 127 an eight-byte one, high byte first: the
                // bytes 1 and 44 give 300.
                const int n = len == 126 ? 2 : 8;
                if (!recv_exact(fd, reinterpret_cast<char*>(ext), n)) break;
                len = 0;
                for (int i = 0; i < n; ++i) len = (len << 8) | ext[i];
            }
            // The 64 MiB limit is tested before the payload buffer is allocated.
            if (len > (64u << 20) || !(hdr[1] & 0x80)) break;  // clients must mask
            unsigned char mask[4];
            if (!recv_exact(fd, reinterpret_cast<char*>(mask), 4)) break;
            std::string payload(len, '\0');
            if (len > 0 && !recv_exact(fd, payload.data(), len)) break;
            // The four mask bytes repeat over the payload, and applying XOR a second time restores
            // the text.
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(mask[i % 4]);
            if (opcode == 0x8) break;
            if (opcode == 0x9) {
                // The pong returns the ping's payload, under the same lock as send_text. A ping
                // may arrive between the fragments of a message, so message is left alone.
                std::lock_guard lock(conn->send_mu);
                send_all(fd, ws_frame(payload, 0xA));
                continue;
            }
            // Text frames and their continuations are joined until one carries the final flag.
            // Other opcodes, such as binary, have been read off the socket but are ignored.
            if (opcode == 0x1 || opcode == 0x0) {
                message += payload;
                if (fin) {
                    handle_message(conn, message);
                    message.clear();
                }
            }
        }
        // Reached from every way out of the loop, so events stop being addressed to this
        // connection before connection() closes its descriptor.
        shell.detach(conn);
    }

    void serve_http(int fd, const Request& req) {
        std::string_view target = req.target;
        // Only the asset route itself: the page's own files live under "/assets/".
        if (target == "/asset" || target.starts_with("/asset?")) {
            auto path = assets::resolve_asset_path("/" + query_value(target, "path"), options.cache_root,
                                                   options.asset_file_allowed);
            // The error text decides the status: exactly "not found" gives 404 and anything else
            // 403. Rewording it in resolve_asset_path would change the answer.
            if (!path) return respond_http(fd, path.error() == "not found" ? 404 : 403, "text/plain",
                                           path.error());
            // A file that was resolved but can no longer be read is reported as not found.
            auto bytes = paths::read_file(*path);
            if (!bytes) return respond_http(fd, 404, "text/plain", "not found");
            return respond_http(fd, 200, assets::content_type_for(path->string()), *bytes);
        }
        // Everything else is a request for the application's own pages, the only answers here that
        // can carry a content security policy.
        auto response = assets::respond_app_request(*options.assets, target, options.csp);
        respond_http(fd, response.status, response.content_type, response.body, response.csp);
    }

    // Body of a connection's thread, which owns fd and closes it whichever branch was taken.
    void connection(int fd) {
        // Limits each wait for data to 30 seconds, so a client that connects and says nothing does
        // not keep its thread for good.
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (auto req = read_request(fd)) {
            auto upgrade = req->headers.find("upgrade");
            if (req->method == "GET" && upgrade != req->headers.end() &&
                (upgrade->second == "websocket" || upgrade->second == "WebSocket")) {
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

// Returns only when startup fails; otherwise the process ends in here with the shell's exit code.
// What the connection threads read is filled in before the first of them can start.
int run_test_bridge(const lib::CommandTable& table, lib::StateRegistry& states,
                    BridgeOptions options) {
    auto bridge = std::make_unique<Bridge>();
    bridge->options = std::move(options);
    bridge->dispatcher = std::make_unique<lib::Dispatcher>(
        table, lib::App{bridge->shell, bridge->runtime, states});
    unsigned char raw[16];
    // A short read counts as failure too, so the token is made from 16 full bytes.
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        std::fputs("test bridge: no random bytes\n", stderr);
        return startup::kStartupFailureExit;
    }
    bridge->token = text::to_hex_lower(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // With port 0 the system picks a free one. getsockname below reads the number actually bound,
    // which the Origin check and the printed address need.
    addr.sin_port = htons(bridge->options.port);
    // Bound to the loopback address only, so other machines cannot connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Also catches a failed socket call, whose result was not tested above.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "test bridge: cannot listen on 127.0.0.1:%u\n", bridge->options.port);
        return startup::kStartupFailureExit;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    bridge->port = ntohs(addr.sin_port);

    // Registered before on_ready runs, so code started there already finds the main window
    // although no page has attached.
    bridge->shell.add_window("main", false);
    lib::App app{bridge->shell, bridge->runtime, states};
    // Finishes before the first connection is accepted; pages that connect earlier wait in the
    // listen backlog.
    if (bridge->options.on_ready) bridge->options.on_ready(app);

    Bridge* b = bridge.get();
    std::thread([b, listener] {
        for (;;) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // These two concern a single attempt. Another error ends accepting, while existing
                // connections and the main loop go on.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread([b, fd] { b->connection(fd); }).detach();
        }
    }).detach();
    std::printf("vistelo: test bridge at http://127.0.0.1:%u/?ipcLabel=main&ipcToken=%s\n", b->port,
                b->token.c_str());
    // When stdout is a pipe it is buffered in blocks, and a program waiting for the address would
    // not see it without this.
    std::fflush(stdout);
    const int code = bridge->shell.loop();
    // std::_Exit does not flush the standard streams, so buffered output has to be written first.
    std::fflush(nullptr);
    std::_Exit(code);  // connection threads still hold the bridge
}

}  // namespace vistelo::shell::test_bridge
