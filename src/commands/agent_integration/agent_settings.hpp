#pragma once
// The agent panel's settings: "agent-integration.json" in the application-data folder, held
// in memory by one AgentIntegrationController for the whole run. Loading is all or nothing;
// every change rewrites the whole file.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/dispatch/poison_lock.hpp"

namespace vistelo::agent_integration {

struct PairedAgent {
    std::string id;
    std::string name;
    std::string token_hash;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> last_used_at;
    friend bool operator==(const PairedAgent&, const PairedAgent&) = default;
};

struct AuthorizedDirectory {
    std::string path;
    std::optional<std::string> bookmark;
    friend bool operator==(const AuthorizedDirectory&, const AuthorizedDirectory&) = default;
};

struct PersistedAgentSettings {
    bool enabled = false;
    std::vector<PairedAgent> paired_agents;
    std::vector<AuthorizedDirectory> authorized_directories;
    friend bool operator==(const PersistedAgentSettings&, const PersistedAgentSettings&) = default;
};

struct AgentIntegrationController {
    dispatch::PoisonMutex mutex;
    PersistedAgentSettings settings;
    // Local agent access is not part of this program (agents use vistelo-cli's MCP server),
    // so nothing sets these two.
    bool running = false;
    std::optional<std::string> last_error;
};

inline constexpr std::string_view kSettingsFileName = "agent-integration.json";
inline constexpr std::string_view kNoAppDataDir = "Unable to resolve Vistelo application data directory.";

// The whole file's text: strict JSON, unknown keys skipped, duplicates and wrong types refused.
std::expected<PersistedAgentSettings, json::Error> parse_agent_settings(std::string_view text);
// Two-space pretty JSON, every key written, no final newline.
std::string agent_settings_to_json(const PersistedAgentSettings& settings);

// Reads the file once; any fault gives the defaults, silently.
std::shared_ptr<AgentIntegrationController> load_agent_integration();
// Called with the controller's lock held.
std::expected<void, std::string> save_agent_integration(const PersistedAgentSettings& settings);

}  // namespace vistelo::agent_integration
