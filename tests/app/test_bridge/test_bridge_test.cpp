/*
 * Checks two text functions of the bridge: the WebSocket accept value for a client's key, and the
 * strict reading of a port number, where nullopt means refused.
 */
#include "src/app/test_bridge/test_bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace vistelo::test_bridge {
namespace {

// The handshake value browsers check before they hand the socket to the page.
TEST(WebSocketHandshake, AcceptValueOfTheStandardExample) {
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(BridgePort, DecimalDigitsUpTo65535Only) {
    // 65536 is refused rather than wrapped to 0, and 0 itself is accepted. Signs, blanks and
    // trailing letters are refused too.
    const std::vector<std::pair<std::string_view, std::optional<unsigned short>>> cases = {
        {"0", 0},          {"8080", 8080},        {"65535", 65535},     {"65536", std::nullopt},
        {"70000", std::nullopt}, {"", std::nullopt}, {"80x", std::nullopt}, {" 80", std::nullopt},
        {"-1", std::nullopt},    {"+80", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << "'" << text << "'";
}

}  // namespace
}  // namespace vistelo::test_bridge
