#pragma once
// The web side of the GTK shell: one web context for every window, the "app" scheme for the
// embedded pages, the "asset" scheme for local files, the page bridge and the WebDriver
// session glue (its parts of GtkShell::Impl are defined in web_view.cpp).
//
// The page bridge, injected as a user script before any page script runs:
//   window.webkit.messageHandlers.vistelo.postMessage({id, cmd, args})
//       Promise of a JSON text {"ok": true, "value": V} or {"ok": false, "error": "sentence"};
//       the injected script adds the per-run command key, which the shell requires on every
//       request.
//   window.__VISTELO_HOST__ = {label, assetBase: "asset://localhost/", fonts}
//       asset URL of a path: assetBase + encodeURIComponent(path); fonts: the family each font
//       stack token resolves to here, {"--font-sans": "DejaVu Sans", ...} (src/shell/gtk/fonts.hpp)
//   window.__visteloDispatch(event, payload)
//       defined by the page; the shell calls it for every event sent to the window.
// Shell operations ("shell:window|show" with {"label": "main"}; the label defaults to the
// calling window) go through the one shell-operation table (src/shell/ops); every other name
// goes to the command handler.
#include <expected>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace vistelo::shell::gtk {

struct PageRequest {
    std::string cmd;
    json::Value args;  // always an object
};

// Reads one request text from a page: it must carry the per-run key, a command name and
// object (or absent) arguments.
std::expected<PageRequest, std::string> read_page_request(std::string_view text,
                                                         std::string_view command_key);

// The bridge script for one window; `fonts_json` is the JSON object of resolved font stacks,
// `theme` the page's fixed theme ("light" or "dark"; empty follows the system).
std::string bridge_script(std::string_view command_key, std::string_view label,
                          std::string_view fonts_json = "{}", std::string_view theme = "");

}  // namespace vistelo::shell::gtk
