/*
 * Checks the settings format from both sides: which texts parse, what exact text is written, and
 * how loading and saving work together on disk. Parsing gives either complete settings or nothing,
 * so one bad element also discards the good ones beside it. The last test works on the real
 * settings path and removes the file before and after, since a leftover would change what the
 * loader returns.
 */
#include "src/commands/agent_integration/agent_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/paths/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::agent_integration {
namespace {

// Leaves out last_used_at, so it is both the valid neighbour of a bad entry and the sample for a
// missing optional member.
constexpr std::string_view kAgent =
    R"({"id":"agent-0123456789ab","name":"Helper","token_hash":"h","created_at":17})";

TEST(AgentSettingsFile, LoadsAllOrNothing) {
    // Unknown keys are skipped at both levels, but a known key given twice is refused. An element
    // may also be an array of its values in order, and then none may be left out: an agent needs
    // five and a directory two, even where the last is null.
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"empty", "", false},
        {"white space", " \n\t", false},
        {"null", "null", false},
        {"number", "5", false},
        {"text", R"("x")", false},
        {"trailing", R"({"enabled":true} x)", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"enabled only", R"({"enabled":true})", true},
        {"enabled twice", R"({"enabled":true,"enabled":false})", false},
        {"enabled null", R"({"enabled":null})", false},
        {"lists null", R"({"paired_agents":null})", false},
        {"unknown keys", R"({"x":{"deep":[1,{"y":2}]},"paired_agents":[{"id":"a","name":"n","token_hash":"h",)"
                         R"("created_at":1,"other":[]}]})", true},
        {"created_at fraction", R"({"paired_agents":[{"id":"a","name":"n","token_hash":"h","created_at":1.5}]})", false},
        {"created_at negative", R"({"paired_agents":[{"id":"a","name":"n","token_hash":"h","created_at":-1}]})", false},
        {"created_at quoted", R"({"paired_agents":[{"id":"a","name":"n","token_hash":"h","created_at":"1"}]})", false},
        {"missing created_at", R"({"paired_agents":[{"id":"a","name":"n","token_hash":"h"}]})", false},
        {"duplicate id", R"({"paired_agents":[{"id":"a","id":5,"name":"n","token_hash":"h","created_at":1}]})", false},
        {"positional agent", R"({"paired_agents":[["a","n","h",1,null]]})", true},
        {"short positional", R"({"paired_agents":[["a","n","h",1]]})", false},
        {"long positional", R"({"authorized_directories":[["/p",null,1]]})", false},
        {"element a text", R"({"authorized_directories":["/p"]})", false},
        {"Path in other case", R"({"authorized_directories":[{"Path":"/p"}]})", false},
        {"bookmark a number", R"({"authorized_directories":[{"path":"/p","bookmark":1}]})", false},
        {"good next to bad", std::string(R"({"enabled":true,"paired_agents":[)") + std::string(kAgent) +
                                 R"(],"authorized_directories":[{"path":5}]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_agent_settings(c.text).has_value(), c.loads) << c.name;
}

TEST(AgentSettingsFile, OptionalMembersComeBackAsNull) {
    // The members come in another order than they are written, where enabled is first. The path
    // holds one backslash, which is escaped again on output.
    auto s = parse_agent_settings(std::string(R"({"paired_agents":[)") + std::string(kAgent) +
                                  R"(],"authorized_directories":[{"path":"/p\\q"}],"enabled":true})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->paired_agents[0].last_used_at, std::nullopt);
    EXPECT_EQ(agent_settings_to_json(*s), R"({
  "enabled": true,
  "paired_agents": [
    {
      "id": "agent-0123456789ab",
      "name": "Helper",
      "token_hash": "h",
      "created_at": 17,
      "last_used_at": null
    }
  ],
  "authorized_directories": [
    {
      "path": "/p\\q",
      "bookmark": null
    }
  ]
})");
    // Zero is a real time here and must not turn into the null that a missing member gives.
    auto zero = parse_agent_settings(R"({"paired_agents":[{"id":"a","name":"n","token_hash":"h","created_at":0,"last_used_at":0}]})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->paired_agents[0].last_used_at, 0u);
}

TEST(AgentSettingsFile, FreshFileIsFiveLines) {
    // Empty lists stay on one line as [], and there is no newline after the last brace.
    EXPECT_EQ(agent_settings_to_json({}), "{\n  \"enabled\": false,\n  \"paired_agents\": [],\n  \"authorized_directories\": []\n}");
}

TEST(AgentSettingsFile, LoadFallsBackSilentlyAndSaveWritesTheFile) {
    const auto file = *paths::app_data_path(kSettingsFileName);
    std::filesystem::remove(file);
    EXPECT_EQ(load_agent_integration()->settings, PersistedAgentSettings{});
    testing::write_file(file, "{broken");
    auto controller = load_agent_integration();
    EXPECT_EQ(controller->settings, PersistedAgentSettings{});
    // Loading falls back to defaults but leaves the unreadable text in place; only the save below
    // replaces it.
    EXPECT_EQ(testing::read_file(file), "{broken");
    controller->settings.enabled = true;
    ASSERT_TRUE(save_agent_integration(controller->settings));
    EXPECT_TRUE(load_agent_integration()->settings.enabled);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace vistelo::agent_integration
