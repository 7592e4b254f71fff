/*
 * Chooses between two fixed colours by exact, case-sensitive match: "light" and "dark" ignore
 * system_dark, while "Dark" or an empty mode defers to it.
 */
#include "src/shell/assets/page_background.hpp"

namespace vistelo::shell::assets {

std::string_view page_background(std::string_view theme_mode, bool system_dark) {
    // --bg-primary of ui/src/theme/tokens.css, light and dark.
    constexpr std::string_view kLight = "#fbfbfd", kDark = "#1f2024";
    if (theme_mode == "light") return kLight;
    if (theme_mode == "dark") return kDark;
    return system_dark ? kDark : kLight;
}

}  // namespace vistelo::shell::assets
