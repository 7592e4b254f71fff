#pragma once
// The loopback test bridge (a development build only): the real core behind an in-memory
// shell, with ui/dist and the command bridge served over HTTP and a WebSocket on 127.0.0.1.
//
// Messages (one JSON text frame each), as the UI's WebSocket adapter expects:
//   page -> core  {"id": N, "cmd": NAME, "args": {...}}
//   core -> page  {"id": N, "ok": true, "value": V} | {"id": N, "ok": false, "error": "..."}
//   core -> page  {"event": NAME, "payload": V}
// Shell operations ("shell:window|show" and the rest) go through the one shell-operation
// table (src/shell/ops), as in the desktop program. Creating a window sends every page
// "shell:open-window" {label, url} (the harness opens it as a page); closing one sends
// "shell:close-window" {label}.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/dispatch/command_table.hpp"
#include "src/dispatch/state_registry.hpp"
#include "src/shell/assets/asset_rendition.hpp"
#include "src/shell/assets/embedded.hpp"

namespace vistelo::test_bridge {

struct BridgeOptions {
    const shell::assets::EmbeddedAssets* assets = nullptr;
    std::string csp;
    std::filesystem::path cache_root;
    std::function<bool(const std::filesystem::path&)> asset_file_allowed;
    // Screen-sized answers to asset requests that ask for them (see asset_rendition.hpp).
    shell::assets::RenditionMaker asset_rendition;
    unsigned short port = 0;  // 0: any free port
    // Runs once on the main thread before the first page can connect.
    std::function<void(dispatch::App&)> on_ready;
};

// Prints "vistelo: test bridge at http://127.0.0.1:PORT/?ipcLabel=main&ipcToken=TOKEN" on
// standard output and serves until a page asks for the exit; answers the exit code.
int run_test_bridge(const dispatch::CommandTable& table, dispatch::StateRegistry& states,
                    BridgeOptions options);

// A port number in decimal digits only (0 asks for any free port); none for anything else,
// so a mistyped port is refused rather than wrapped into another one.
std::optional<unsigned short> parse_port(std::string_view text);

// The Sec-WebSocket-Accept value of a handshake key.
std::string websocket_accept(std::string_view key);

}  // namespace vistelo::test_bridge
