#pragma once
// The MCP server of vistelo-cli: JSON-RPC 2.0 over stdin and stdout, one message per line,
// one message at a time. Every line written answers one line read.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/automation/result.hpp"
#include "common/json/json.hpp"

namespace vistelo::cli::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "vistelo";
inline constexpr std::string_view kServerDescription = "Local visual workspace automation for Vistelo";

using ToolCaller = std::function<automation::AutomationResult(std::string_view name, const json::Value& arguments,
                                                              const std::filesystem::path& working_folder)>;

struct ServerContext {
    std::filesystem::path working_folder = ".";
    ToolCaller call_tool;  // empty: the real tool calls
};

// One line without its LF to the response it gets, if any.
std::optional<json::Value> handle_line(std::string_view line, const ServerContext& context);

// The "tools/call" outcome for one tool result: text content, structured content, isError.
json::Value tool_result(const automation::AutomationResult& result);

// Standard output as the server holds it; a missing or read-only handle discards every write.
struct Output {
    int fd = 1;
    bool discard = false;
};

// Compact JSON, one LF, written whole; the first write error's text on failure.
std::expected<void, std::string> write_message(const Output& output, const json::Value& message);

// Splits a byte stream into lines ending in LF; a last line without LF is still a line.
class LineReader {
public:
    static constexpr std::size_t kReadChunk = 64 * 1024;
    explicit LineReader(int fd) : fd_(fd), chunk_(std::make_unique<char[]>(kReadChunk)) {}
    // The next line with its LF, none at the end of the input, or the read error's text.
    std::expected<std::optional<std::string>, std::string> next();

private:
    int fd_;
    bool ended_ = false;
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t scanned_ = 0;  // bytes known to hold no LF, so a long line is searched once
    std::unique_ptr<char[]> chunk_;
};

// The line loop over the given descriptors until the input ends.
std::expected<void, std::string> serve(int in_fd, const Output& output, const ServerContext& context);

// Takes hold of stdout, the working folder and stdin, then serves.
std::expected<void, std::string> serve_mcp_stdio();

}  // namespace vistelo::cli::mcp
