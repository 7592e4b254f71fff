/*
 * Calls the `register_security_scoped_path` command through a test harness and pins its answers:
 * null both for a path that does not exist and for an empty one, and an argument error naming the
 * key when `path` is absent.
 */
#include "src/commands/security_scope/security_scope_commands.hpp"

#include <gtest/gtest.h>

#include "tests/commands/scanner/dispatch.hpp"

namespace vistelo::security_scope {
namespace {

TEST(RegisterSecurityScopedPath, AnswersNullForAnyTextAndChecksItsArgument) {
    testing::CommandHarness h(register_security_scope_commands);
    EXPECT_EQ(h.call("register_security_scoped_path", R"({"path":"/does/not/exist"})"), "null");
    EXPECT_EQ(h.call("register_security_scoped_path", R"({"path":""})"), "null");
    EXPECT_EQ(h.call("register_security_scoped_path", "{}"),
              "error: invalid args `path` for command `register_security_scoped_path`: command "
              "register_security_scoped_path missing required key path");
}

}  // namespace
}  // namespace vistelo::security_scope
