#pragma once
// The colour a window shows before its page has painted: the page's own background for the
// stored theme, so the first frame a user sees is not GTK's grey.
#include <string_view>

namespace vistelo::shell::assets {

// "#rrggbb" for a stored theme mode: "light", "dark", anything else follows the system.
std::string_view page_background(std::string_view theme_mode, bool system_dark);

}  // namespace vistelo::shell::assets
