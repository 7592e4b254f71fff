#pragma once
// The agent panel's six commands on the AgentIntegrationController. Local agent access is not
// served by this program (agents use `vistelo-cli mcp --stdio`), so switching it is refused
// and pairing is refused while it is not running; folders and agents are kept and edited.
#include <expected>
#include <string>

#include "common/json/json.hpp"
#include "src/commands/agent_integration/agent_settings.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/dispatch/state_registry.hpp"

namespace vistelo::agent_integration {

inline constexpr std::string_view kEndpoint = "http://127.0.0.1:47831/mcp";
inline constexpr std::string_view kUseCli = "This build uses vistelo-cli mcp --stdio instead of an in-app MCP server.";

// Loads the settings file and registers the controller.
void manage_agent_integration(dispatch::StateRegistry& states);

// Takes the lock itself (a poisoned one is read regardless).
json::Value build_agent_integration_status(AgentIntegrationController& controller);

// The folder's final absolute path (links followed), or the system's error text; a path
// that is not a folder gives "Authorized path must be a directory.".
std::expected<std::string, std::string> resolve_authorized_directory(const std::string& path);

// 32 random bytes as 64 lowercase hex digits, and the SHA-256 of a text in the same form.
std::expected<std::string, std::string> new_agent_token();
std::string sha256_hex(std::string_view text);

void register_agent_integration_commands(dispatch::CommandTable& table);

}  // namespace vistelo::agent_integration
