/*
 * Reads JSON-RPC messages line by line and answers each before taking the next. serve_mcp_stdio
 * prepares the descriptors and the working folder, then serve loops: LineReader yields a line,
 * handle_line turns it into a response or nothing, and write_message sends it. A failed tool call
 * travels as a normal result marked isError, while JSON-RPC errors are kept for messages that
 * cannot be carried out. Malformed JSON is answered and the loop goes on; invalid UTF-8 or a read
 * or write error ends it with a text.
 */
#include "cli/src/mcp_stdio/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/src/automation/run.hpp"
#include "cli/src/mcp_stdio/tool_call.hpp"
#include "cli/src/mcp_stdio/tools.hpp"
#include "common/paths/paths.hpp"
#include "common/text/text.hpp"

namespace vistelo::cli::mcp {

namespace {

using json::Value;

Value error_object(int code, std::string message) {
    Value e = Value::object();
    e.add("code", Value(code));
    e.add("message", Value(std::move(message)));
    return e;
}

Value result_response(const Value& id, Value result) {
    Value r = Value::object();
    r.add("id", id.sorted());
    r.add("jsonrpc", Value("2.0"));
    r.add("result", std::move(result));
    return r;
}

Value error_response(const Value& id, int code, std::string message) {
    Value r = Value::object();
    r.add("error", error_object(code, std::move(message)));
    r.add("id", id.sorted());
    r.add("jsonrpc", Value("2.0"));
    return r;
}

// The client's initialize parameters are not consulted: the answer is the same whatever protocol
// version it asked for.
Value initialize_result() {
    Value tools = Value::object();
    tools.add("listChanged", Value(false));
    Value capabilities = Value::object();
    capabilities.add("tools", std::move(tools));
    Value info = Value::object();
    info.add("description", Value(kServerDescription));
    info.add("name", Value(kServerName));
    info.add("version", Value(kVersion));
    Value r = Value::object();
    r.add("capabilities", std::move(capabilities));
    r.add("protocolVersion", Value(kProtocolVersion));
    r.add("serverInfo", std::move(info));
    return r;
}

Value tools_list_result() {
    Value list = Value::array();
    for (auto& tool : tool_definitions()) list.push(std::move(tool));
    Value r = Value::object();
    r.add("tools", std::move(list));
    return r;
}

// Waits until the descriptor is ready when it was set non-blocking by whoever shares it.
bool wait_ready(int fd, short events) {
    // The timeout of -1 waits without limit. A hang-up or error on the descriptor also ends the
    // wait with true; the caller's repeated read or write then meets the actual condition.
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The same result with every text made valid UTF-8, so no invalid byte reaches the client.
automation::AutomationResult lossy_copy(automation::AutomationResult r) {
    const auto fix = [](std::string& s) { s = text::utf8_lossy(s); };
    const auto fix_optional = [&](std::optional<std::string>& s) {
        if (s) fix(*s);
    };
    fix(r.command);
    fix(r.message);
    for (auto& a : r.artifacts) fix(a);
    for (auto& w : r.warnings) fix(w);
    fix_optional(r.workspace);
    fix_optional(r.error_code);
    fix_optional(r.path);
    return r;
}

// The text and the structured form are passed separately because the text may be only the message,
// while the structured form always holds the whole result.
json::Value tool_result_of(const automation::AutomationResult& result, std::string text) {
    Value content = Value::object();
    content.add("text", Value(std::move(text)));
    content.add("type", Value("text"));
    Value list = Value::array();
    list.push(std::move(content));
    Value r = Value::object();
    r.add("content", std::move(list));
    r.add("isError", Value(!result.ok));
    r.add("structuredContent", automation::result_to_value(result).sorted());
    return r;
}

}  // namespace

json::Value tool_result(const automation::AutomationResult& result) {
    auto pretty = automation::result_to_pretty_json(result);
    if (pretty) return tool_result_of(result, std::move(*pretty));
    // Only a text that is not UTF-8 stops the pretty form; the message stands in for it.
    const automation::AutomationResult fixed = lossy_copy(result);
    // The structured content is built from the repaired copy too; with the original, the invalid
    // bytes would still go out there.
    return tool_result_of(fixed, fixed.message);
}

// Keeps no state between messages, so a request is answered the same way whether or not initialize
// came before it.
std::optional<json::Value> handle_line(std::string_view line, const ServerContext& context) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode_white_space(line);
    // Blank lines between messages are skipped without an answer.
    if (line.empty()) return std::nullopt;

    auto message = json::parse(line);
    if (!message) {
        const json::Position at = message.error().position.value_or(json::Position{1, 0});
        // The id could not be read from a broken message, so the response carries null in its
        // place.
        return error_response(Value(nullptr), -32700,
                              "Parse error: " + message.error().message + " at line " + std::to_string(at.line) +
                                  " column " + std::to_string(at.column));
    }
    // Only an object has members; a batch array or a bare value has no id and is not answered.
    const Value* id = message->find("id");
    // This return comes before the method is looked at, so a tools/call sent without an id does
    // not run the tool.
    if (!id) return std::nullopt;
    const Value* method_value = message->find("method");
    // A missing method or one that is not a string becomes the empty string, matches none of the
    // names below and ends as "Method not found".
    const std::string method = method_value && method_value->is_string() ? method_value->as_string() : std::string();

    if (method == "initialize") return result_response(*id, initialize_result());
    if (method == "ping") return result_response(*id, Value::object());
    if (method == "tools/list") return result_response(*id, tools_list_result());
    if (method == "tools/call") {
        const Value* params = message->find("params");
        const Value* name = params ? params->find("name") : nullptr;
        // The protocol makes `arguments` optional: clients leave it out for a tool that needs none.
        const Value none = Value::object();
        const Value* given = params ? params->find("arguments") : nullptr;
        const Value& arguments = given ? *given : none;
        // Missing params leave name null and are refused here. Arguments that are present must be
        // an object: an array or a string is refused, not replaced by the empty default.
        if (!name || !name->is_string() || !arguments.is_object())
            return error_response(*id, -32602, "tools/call requires a tool name and arguments.");
        const auto result = context.call_tool
                                ? context.call_tool(name->as_string(), arguments, context.working_folder)
                                : tool_call_to_argv(name->as_string(), arguments, context.working_folder);
        // Success and failure of the tool both take this path; the client tells them apart by
        // isError.
        return result_response(*id, tool_result(result));
    }
    return error_response(*id, -32601, "Method not found: " + method);
}

// A discarded output counts as written, so the serve loop carries on and tool calls still run.
std::expected<void, std::string> write_message(const Output& output, const json::Value& message) {
    if (output.discard) return {};
    std::string bytes = json::write_compact(message);
    bytes.push_back('\n');
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // A pipe may take only part of the bytes: if 65,536 of 100,000 are accepted, the next
        // round sends the remaining 34,464. Stopping early would leave half a message for the
        // client to join to the next one.
        const ssize_t n = ::write(output.fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && wait_ready(output.fd, POLLOUT)) continue;
            return std::unexpected(paths::os_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Keeps start_ <= scanned_ <= the buffer's size. With "ab\ncd" buffered, the first call returns
// "ab\n" and sets both to 3. The next finds no line feed, moves scanned_ to 5, then erases 3
// bytes, leaving "cd" with scanned_ at 2. When "e\n" arrives the search resumes at 2 and "cde\n"
// is returned.
std::expected<std::optional<std::string>, std::string> LineReader::next() {
    for (;;) {
        const std::size_t lf = buffer_.find('\n', scanned_);
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(start_, lf + 1 - start_);
            start_ = scanned_ = lf + 1;
            return line;
        }
        scanned_ = buffer_.size();
        // After the end, whatever remains is handed out once as the last line; the call after that
        // finds nothing left and returns none.
        if (ended_) {
            if (start_ == buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(start_);
            start_ = scanned_ = buffer_.size();
            return line;
        }
        // Drop what was handed out before reading more, so the buffer holds one line at most.
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
        ssize_t n;
        do {
            n = ::read(fd_, chunk_.get(), kReadChunk);
        } while (n < 0 && (errno == EINTR || (errno == EAGAIN && wait_ready(fd_, POLLIN))));
        // Saved at once, because the append below may change errno. It means something only when n
        // is negative.
        const int err = errno;
        if (n > 0) buffer_.append(chunk_.get(), static_cast<std::size_t>(n));
        // A descriptor that is not open, or a connection reset by the peer, counts as the end of
        // the input and not as an error, so a last unfinished line is still delivered.
        if (n == 0 || (n < 0 && (err == EBADF || err == ECONNRESET))) {
            ended_ = true;
        } else if (n < 0) {
            return std::unexpected(paths::os_error_text(err));
        }
    }
}

std::expected<void, std::string> serve(int in_fd, const Output& output, const ServerContext& context) {
    LineReader reader(in_fd);
    for (;;) {
        auto line = reader.next();
        if (!line) return std::unexpected(std::move(line.error()));
        // The end of the input is the normal way out and counts as success.
        if (!*line) return {};
        // Checked on the whole line before parsing; an invalid one gets no response, it stops the
        // server.
        if (!text::is_valid_utf8(**line)) return std::unexpected("stream did not contain valid UTF-8");
        std::string_view view = **line;
        if (view.ends_with('\n')) view.remove_suffix(1);
        const auto response = handle_line(view, context);
        if (!response) continue;
        if (auto written = write_message(output, *response); !written) return written;
    }
}

std::expected<void, std::string> serve_mcp_stdio() {
    // A closed stdout or stderr is filled with /dev/null, so no file a tool call opens can take
    // its number and receive protocol messages.
    Output output;
    // Asked before the loop below fills closed descriptors, since afterwards a missing stdout
    // would look like an open, writable one.
    const int out_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (out_flags < 0 || (out_flags & O_ACCMODE) == O_RDONLY) output.discard = true;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            // open takes the lowest free number. With only stdout closed that is 1 itself, already
            // in place. With stdin closed too it is 0, which is copied to 1 and closed again, so
            // stdin still shows as closed to the check further down.
            if (null_fd >= 0 && null_fd != fd) {
                ::dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }

    ServerContext context;
    std::error_code ec;
    context.working_folder = std::filesystem::current_path(ec);
    // When the current folder cannot be determined, for example because it was deleted, the
    // relative "." stands in and the server still starts.
    if (ec) context.working_folder = ".";

    // A closed stdin is treated like an empty one: there is nothing to serve, and the run
    // succeeds.
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return {};
    return serve(STDIN_FILENO, output, context);
}

}  // namespace vistelo::cli::mcp
