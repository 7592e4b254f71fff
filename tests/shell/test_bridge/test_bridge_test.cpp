#include "src/shell/test_bridge/test_bridge.hpp"

#include <gtest/gtest.h>

namespace vistelo::shell::test_bridge {
namespace {

// The handshake value browsers check before they hand the socket to the page.
TEST(WebSocketHandshake, AcceptValueOfTheStandardExample) {
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace vistelo::shell::test_bridge
