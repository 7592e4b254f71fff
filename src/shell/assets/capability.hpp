#pragma once
// Which shell operations (a plug-in and an operation) a page may call from which window.
// The program's own commands are not subject to it.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vistelo::shell::assets {

// Shell-style wildcard: '*' any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

// The window label patterns the one capability applies to.
std::span<const std::string_view> capability_windows();

// The permission that grants an operation: "window:allow-set-always-on-top".
std::string permission_name(std::string_view plugin, std::string_view operation);

// Allowed when the page is local content, the label matches a capability window and the
// operation is granted; otherwise the error names the missing permission.
std::expected<void, std::string> check_capability(std::string_view label, bool local_content,
                                                  std::string_view plugin,
                                                  std::string_view operation);

}  // namespace vistelo::shell::assets
