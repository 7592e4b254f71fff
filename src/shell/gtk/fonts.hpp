#pragma once
// The family each of the page's font stacks comes to on this system, found the way the web
// view's own font matching takes a family from a CSS list: the first name (or its metric twin,
// Helvetica for Arial) fontconfig answers with that family or one bound strongly to it, else
// what it answers for the generic family that ends the list. The page names it first in its tokens, so the web view looks up one name
// instead of every absent one (about 15 ms of its first layout for each name it misses).
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::shell::gtk {

// The family `stack` resolves to, or "" when fontconfig answers for none of it.
std::string resolve_font_stack(const std::vector<std::string>& stack);

// {"--font-sans": "Family", ...} for the stacks of ui/src/theme/font_stacks.json; a stack that
// resolves to nothing is left out.
json::Value resolved_font_stacks(std::string_view stacks_json);

// resolved_font_stacks of the page's own table as compact JSON, found once on a thread of its
// own from the first call: fontconfig's start then runs beside GTK's instead of before the view.
std::shared_future<std::string> page_font_families();

}  // namespace vistelo::shell::gtk
