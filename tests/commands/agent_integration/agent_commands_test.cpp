/*
 * Runs the agent integration commands through a command harness and compares the answer text, the
 * settings file on disk and the controller's settings in memory. The fixture deletes the settings
 * file before it sets up the controller, so its tests start with nothing stored. Tests prepare
 * state by writing to the controller directly and then act through calls. What was persisted is
 * checked by loading the file again into a second controller. The last test checks token creation
 * and the hash without the harness.
 */
#include "src/commands/agent_integration/agent_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/paths/paths.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::agent_integration {
namespace {

using vistelo::testing::TempDir;

// Gives the text as a JSON string with its quotes, so a backslash or quote in a temporary path
// cannot break the arguments. The same encoding serves to search for the path in a status answer.
std::string quoted(const std::string& s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

struct AgentCommands : ::testing::Test {
    vistelo::testing::CommandHarness h{register_agent_integration_commands};
    // This is the path the loader itself reads, so the fixture's tests share one file and it has
    // to be removed around each of them.
    std::filesystem::path file = *paths::app_data_path(kSettingsFileName);
    AgentIntegrationController* controller = nullptr;
    void SetUp() override {
        // Comes before the controller is set up, so a file left by an aborted run cannot affect
        // the test.
        std::filesystem::remove(file);
        manage_agent_integration(h.states());
        controller = h.states().find<AgentIntegrationController>();
    }
    void TearDown() override { std::filesystem::remove(file); }
};

// Compared as a whole string, so key order and the absence of spaces count too. The two literals
// join into one line of JSON.
constexpr std::string_view kFreshStatus =
    R"({"supported":false,"channel":"windows-official","enabled":false,"running":false,"endpoint":null,)"
    R"("paired_agents":[],"authorized_directories":[],"last_error":null})";

// The name cases mark both ends of the limit: three spaces count as no name, and 81 letters are
// one too many. The 80 characters that pass take 240 bytes, so bytes are not what is counted. That
// case then stops at the next check, which needs access to be enabled.
TEST_F(AgentCommands, StatusAndTheRefusalsLeaveNoTrace) {
    EXPECT_EQ(h.call("get_agent_integration_status", "{}"), kFreshStatus);
    const struct {
        const char* command;
        std::string args;
        std::string answer;
    } cases[] = {
        {"set_agent_integration_enabled", R"({"enabled":true})", "error: " + std::string(kUseCli)},
        {"set_agent_integration_enabled", R"({"enabled":false})", "error: " + std::string(kUseCli)},
        {"set_agent_integration_enabled", R"({"enabled":"yes"})",
         "error: invalid args `enabled` for command `set_agent_integration_enabled`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"create_agent_pairing", R"({"name":"   "})", "error: Agent name must contain 1 to 80 characters."},
        {"create_agent_pairing", R"({"name":")" + std::string(81, 'a') + R"("})",
         "error: Agent name must contain 1 to 80 characters."},
        // 80 code points of three bytes each pass the name check.
        {"create_agent_pairing", R"({"name":")" + [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "\xE6\x97\xA5";
             return s;
         }() + R"("})",
         "error: Enable local Agent access before pairing an Agent."},
        {"revoke_paired_agent", R"({"id":"agent-x"})", "error: Paired Agent was not found."},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call(c.command, c.args), c.answer) << c.command << " " << c.args;
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AgentCommands, RevokeRemovesEveryAgentOfThatIdExactly) {
    // Set in memory only, so no file exists until a command saves one. Two entries share an id,
    // and the third differs from them only in case.
    controller->settings.paired_agents = {{"agent-a", "one", "h", 1, {}}, {"agent-A", "two", "h", 2, {}},
                                          {"agent-a", "three", "h", 3, {}}};
    EXPECT_EQ(h.call("revoke_paired_agent", R"({"id":"agent-B"})"), "error: Paired Agent was not found.");
    EXPECT_FALSE(std::filesystem::exists(file));
    auto status = h.call("revoke_paired_agent", R"({"id":"agent-a"})");
    ASSERT_TRUE(status);
    // The match runs from the opening to the closing bracket, so agent-A must be the only one
    // left. It also shows that the status lists an agent without its token hash.
    EXPECT_NE(status->find(R"("paired_agents":[{"id":"agent-A","name":"two","created_at":2,"last_used_at":null}])"),
              std::string::npos)
        << *status;
    EXPECT_EQ(load_agent_integration()->settings.paired_agents.size(), 1u);
}

TEST_F(AgentCommands, AuthorizeStoresTheFinalPathOnceAndLast) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real" / "inner");
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    vistelo::testing::write_file(dir / "file.txt", "x");
    // Resolved first because the temporary directory may itself lie behind a link, and the
    // commands store resolved paths.
    const std::string real = std::filesystem::canonical(dir / "real").string();
    const std::string other = std::filesystem::canonical(dir / "other").string();

    EXPECT_EQ(h.call("authorize_agent_directory", R"({"path":)" + quoted((dir / "file.txt").string()) + "}"),
              "error: Authorized path must be a directory.");
    auto missing = h.call("authorize_agent_directory", R"({"path":)" + quoted((dir / "nope").string()) + "}");
    EXPECT_EQ(missing, "error: " + paths::os_error_text(ENOENT));

    h.call("authorize_agent_directory", R"({"path":)" + quoted((dir / "link").string()) + "}");
    h.call("authorize_agent_directory", R"({"path":)" + quoted(other) + "}");
    // Resolves to real again, which the link already stored. The list goes from [real] to [real,
    // other] to [other, real]: the older entry is dropped and the path is added at the end.
    auto status = h.call("authorize_agent_directory", R"({"path":)" + quoted((dir / "real" / "inner" / "..").string()) + "}");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"("authorized_directories":[)" + quoted(other) + "," + quoted(real) + "]"), std::string::npos)
        << *status;

    // Removal takes the listed text exactly and rewrites the file even when nothing matched.
    std::filesystem::remove(file);
    // The link was stored as the directory it points to, so its own text matches no entry and the
    // list stays as it was.
    auto unchanged = h.call("remove_agent_authorized_directory", R"({"path":)" + quoted((dir / "link").string()) + "}");
    EXPECT_EQ(unchanged, status);
    EXPECT_TRUE(std::filesystem::exists(file));
    h.call("remove_agent_authorized_directory", R"({"path":)" + quoted(real) + "}");
    EXPECT_EQ(load_agent_integration()->settings.authorized_directories,
              (std::vector<AuthorizedDirectory>{{other, std::nullopt}}));
}

TEST_F(AgentCommands, APoisonedControllerRefusesChangesButStillReports) {
    // Set before the poisoning, so the status below must show the actual value and not a default.
    controller->settings.enabled = true;
    controller->mutex.poison();
    // No agent has this id, yet the answer is the lock error and not the one for an unknown agent,
    // so the lock is checked first.
    EXPECT_EQ(h.call("revoke_paired_agent", R"({"id":"a"})"), "error: poisoned lock: another task failed inside");
    EXPECT_EQ(h.call("remove_agent_authorized_directory", R"({"path":"/"})"),
              "error: poisoned lock: another task failed inside");
    EXPECT_EQ(h.call("authorize_agent_directory", R"({"path":"/"})"), "error: poisoned lock: another task failed inside");
    auto status = h.call("get_agent_integration_status", "{}");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"("enabled":true,"running":false,"endpoint":null)"), std::string::npos);
}

TEST(AgentToken, IsSixtyFourHexDigitsAndHashesAsSha256) {
    auto token = new_agent_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u);
    // Only lowercase digits are accepted, the same form the hash below has.
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*token, *new_agent_token());
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vistelo::agent_integration
