/*
 * Handlers fetch the shared controller from the call, check their arguments, and, when they edit,
 * change the in-memory settings under the controller's mutex and save them before answering.
 * Revoking an agent and the two directory edits answer with a freshly built status, while pairing
 * answers with the new token. The status builder takes the same mutex, so an editing handler has
 * to leave its locked block before asking for a status. Errors travel as plain text through
 * std::expected and become the command's answer unchanged.
 */
#include "src/commands/agent_integration/agent_commands.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "common/time/unix_time.hpp"

namespace vistelo::agent_integration {
namespace {

using json::Value;

// The status's "channel": this build's update channel identifier. The update area owns the
// channel record; until it is wired the record's identifier is the fixed one below.
constexpr std::string_view kChannelId = "windows-official";

// The explicit length matters: a zero byte inside a digest or token would end a view built from a
// bare pointer.
std::string hex(const unsigned char* bytes, std::size_t n) {
    return text::to_hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. The letter
// é is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, giving 1. A base letter
// followed by a combining mark counts as 2.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Shared ending of the edits that answer with a status. Call it with the controller's mutex
// released, because building the status locks it again.
dispatch::Answer status_or_save_error(AgentIntegrationController& c, const std::expected<void, std::string>& saved) {
    if (!saved) return std::unexpected(saved.error());
    return build_agent_integration_status(c);
}

}  // namespace

void manage_agent_integration(dispatch::StateRegistry& states) { states.manage(load_agent_integration()); }

json::Value build_agent_integration_status(AgentIntegrationController& c) {
    // Held until the return, so the flags, agents and directories in one reply all come from the
    // same moment.
    auto guard = dispatch::lock_even_if_poisoned(c.mutex);
    Value status = Value::object();
    status.add("supported", false);
    status.add("channel", std::string(kChannelId));
    status.add("enabled", c.settings.enabled);
    status.add("running", c.running);
    // Values that may be missing are sent as explicit nulls, so the reply has the same keys
    // whatever the state.
    status.add("endpoint", c.running ? Value(std::string(kEndpoint)) : Value(nullptr));
    Value agents = Value::array();
    for (const auto& a : c.settings.paired_agents) {
        Value o = Value::object();
        // The token hash is left out of the reply, as is a directory's bookmark further down; both
        // stay in the settings file.
        o.add("id", a.id);
        o.add("name", a.name);
        o.add("created_at", Value(static_cast<unsigned long long>(a.created_at)));
        o.add("last_used_at", a.last_used_at ? Value(static_cast<unsigned long long>(*a.last_used_at)) : Value(nullptr));
        agents.push(std::move(o));
    }
    status.add("paired_agents", std::move(agents));
    Value dirs = Value::array();
    for (const auto& d : c.settings.authorized_directories) dirs.push(Value(d.path));
    status.add("authorized_directories", std::move(dirs));
    status.add("last_error", c.last_error ? Value(*c.last_error) : Value(nullptr));
    return status;
}

std::expected<std::string, std::string> resolve_authorized_directory(const std::string& path) {
    // With a null buffer realpath allocates its result with malloc, hence std::free as the
    // deleter. It fails for a path that does not exist, so a directory has to be there before it
    // can be authorized.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(paths::os_error_text(errno));
    struct stat st{};
    if (::stat(resolved.get(), &st) != 0) return std::unexpected(paths::os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("Authorized path must be a directory."));
    return text::utf8_lossy(resolved.get());
}

std::expected<std::string, std::string> new_agent_token() {
    std::array<unsigned char, 32> bytes{};
    // A failing random source ends the call here, so the zero-filled array is not turned into a
    // token.
    if (auto filled = paths::random_bytes(bytes); !filled) return std::unexpected(filled.error());
    return hex(bytes.data(), bytes.size());
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr);
    // EVP_Digest stores the real digest size in len. For SHA-256 that is 32, so 32 bytes of the
    // larger buffer become 64 digits.
    return hex(digest.data(), len);
}

void register_agent_integration_commands(dispatch::CommandTable& table) {
    table.wire("get_agent_integration_status", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto c = call.shared<AgentIntegrationController>("controller");
        if (!c) return std::unexpected(c.error());
        return build_agent_integration_status(**c);
    });
    table.wire("set_agent_integration_enabled", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto c = call.shared<AgentIntegrationController>("controller");
        if (!c) return std::unexpected(c.error());
        // The argument is checked before the refusal, so a bad "enabled" gives its own error. A
        // good one still ends in kUseCli, with the settings untouched.
        auto enabled = call.boolean("enabled");
        if (!enabled) return std::unexpected(enabled.error());
        return std::unexpected(std::string(kUseCli));
    });
    table.wire("create_agent_pairing", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto c = call.shared<AgentIntegrationController>("controller");
        if (!c) return std::unexpected(c.error());
        auto raw = call.text("name");
        if (!raw) return std::unexpected(raw.error());
        const std::string name(text::trim_unicode_white_space(*raw));
        // Counted after trimming, so a name of only spaces has length 0 and is refused. The limit
        // is in code points: 80 two-byte letters take 160 bytes and still pass.
        const std::size_t count = code_points(name);
        if (count == 0 || count > 80) return std::unexpected(std::string("Agent name must contain 1 to 80 characters."));
        auto token = new_agent_token();
        if (!token) return std::unexpected(token.error());
        // The first 12 of the token's 64 digits make an id of 18 characters, which is what
        // revoke_paired_agent later matches on.
        const std::string id = "agent-" + token->substr(0, 12);
        auto& controller = **c;
        auto guard = dispatch::lock(controller.mutex);
        if (!guard) return std::unexpected(guard.error());
        if (!controller.running) return std::unexpected(std::string("Enable local Agent access before pairing an Agent."));
        // Only the token's hash enters the settings. The plain token leaves in the reply below and
        // cannot be read back from the settings later.
        controller.settings.paired_agents.push_back({id, name, sha256_hex(*token), unix_time::now_seconds(), std::nullopt});
        if (auto saved = save_agent_integration(controller.settings); !saved) return std::unexpected(saved.error());
        Value reply = Value::object();
        reply.add("endpoint", std::string(kEndpoint));
        reply.add("token", *token);
        reply.add("agent_id", id);
        reply.add("agent_name", name);
        return reply;
    });
    table.wire("revoke_paired_agent", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto c = call.shared<AgentIntegrationController>("controller");
        if (!c) return std::unexpected(c.error());
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        auto& controller = **c;
        // Declared outside the block so that the save's outcome outlives the guard, which must be
        // gone before status_or_save_error locks again.
        std::expected<void, std::string> saved;
        {
            auto guard = dispatch::lock(controller.mutex);
            if (!guard) return std::unexpected(guard.error());
            const auto removed = std::erase_if(controller.settings.paired_agents,
                                               [&](const PairedAgent& a) { return a.id == *id; });
            // An unknown id leaves before the save, so the file is not rewritten.
            if (removed == 0) return std::unexpected(std::string("Paired Agent was not found."));
            saved = save_agent_integration(controller.settings);
        }
        return status_or_save_error(controller, saved);
    });
    table.wire("authorize_agent_directory", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto c = call.shared<AgentIntegrationController>("controller");
        if (!c) return std::unexpected(c.error());
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        // Resolving before the lock keeps file system calls out of the locked block, and makes a
        // link and its target compare equal in the duplicate check below.
        auto resolved = resolve_authorized_directory(*path);
        if (!resolved) return std::unexpected(resolved.error());
        auto& controller = **c;
        std::expected<void, std::string> saved;
        {
            auto guard = dispatch::lock(controller.mutex);
            if (!guard) return std::unexpected(guard.error());
            auto& dirs = controller.settings.authorized_directories;
            // Erasing before appending keeps each path once and moves a repeated one to the end:
            // adding a to [a, b] gives [b, a], with a's bookmark cleared.
            std::erase_if(dirs, [&](const AuthorizedDirectory& d) { return d.path == *resolved; });
            dirs.push_back({*resolved, std::nullopt});
            saved = save_agent_integration(controller.settings);
        }
        return status_or_save_error(controller, saved);
    });
    table.wire("remove_agent_authorized_directory", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto c = call.shared<AgentIntegrationController>("controller");
        if (!c) return std::unexpected(c.error());
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        auto& controller = **c;
        std::expected<void, std::string> saved;
        {
            auto guard = dispatch::lock(controller.mutex);
            if (!guard) return std::unexpected(guard.error());
            // The path is compared as stored, without resolving it, so a directory that has since
            // been deleted can still be removed. A path that matches nothing is no error: the
            // settings are saved and the status is answered as usual.
            std::erase_if(controller.settings.authorized_directories,
                          [&](const AuthorizedDirectory& d) { return d.path == *path; });
            saved = save_agent_integration(controller.settings);
        }
        return status_or_save_error(controller, saved);
    });
}

}  // namespace vistelo::agent_integration
