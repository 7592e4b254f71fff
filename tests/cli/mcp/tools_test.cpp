// The tool list, byte for byte as "tools/list" writes it.
#include <gtest/gtest.h>

#include "cli/src/mcp_stdio/server.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::cli::mcp {
namespace {

// Sends a tools/list request through handle_line and compares the compact JSON of its result with
// a stored file. The file's final newline is removed first because the written JSON has none; the
// id is not compared.
TEST(McpTools, ListMatchesTheGoldenFileByteForByte) {
    std::string golden = testing::read_file(testing::source_dir() / "tests/cli/mcp/tools_list.golden.json");
    ASSERT_TRUE(golden.ends_with('\n'));
    golden.pop_back();
    const auto response = handle_line(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})", ServerContext{});
    ASSERT_TRUE(response.has_value());
    const json::Value* result = response->find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(json::write_compact(*result), golden);
}

}  // namespace
}  // namespace vistelo::cli::mcp
