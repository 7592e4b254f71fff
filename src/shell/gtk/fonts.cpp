/*
 * Reduces each list of font names in a JSON object to the one family fontconfig supplies for it. A
 * name goes through fontconfig's substitution and matching, and the answer is checked before it
 * counts; if it fails, the name's metric twin is tried, then the next name. The finished table is
 * made once on a background thread and shared through a future. With fontconfig older than 2.13.95
 * no list resolves and the table stays empty.
 */
#include "src/shell/gtk/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

#include "common/text/text.hpp"
#include "src/shell/gtk/font_stacks_data.hpp"

namespace vistelo::shell::gtk {

namespace {

// Gives patterns an owner, so the early returns in taken_as release both of its patterns.
struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

bool same_name(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

bool is_generic(std::string_view family) {
    constexpr std::string_view kGeneric[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "sans"};
    return std::ranges::any_of(kGeneric, [&](std::string_view g) { return same_name(family, g); });
}

// The string belongs to the pattern, so it is copied out; an index past the last family gives "".
std::string family_at(FcPattern* pattern, int index) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, index, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

// FcFontMatch needs both substitutions done first, in this order: the configuration's rules, then
// the defaults for whatever is still unset.
Pattern configured(std::string_view family) {
    Pattern pattern(FcPatternCreate());
    const std::string name(family);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

#if FC_VERSION >= 21395
// The font fontconfig gives for `family` when the web view would take it as that family: one of
// its family names is that name, the name is generic, or the configuration bound the family it
// matched through strongly to the name. "" otherwise.
std::string taken_as(const std::string& family) {
    Pattern pattern = configured(family);
    // Read after substitution: where the configuration puts another name ahead of `family`, the
    // match is compared with that one.
    const std::string configured_family = family_at(pattern.get(), 0);
    FcResult result{};
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || configured_family.empty()) return {};
    FcValue value;
    FcValueBinding binding{};
    // Fontconfig tends to answer even for an absent family: "Foo" may yield "DejaVu Sans", weakly
    // bound and differently named, so no entry passes and the result is "". All names are walked
    // because a font can carry several.
    for (int i = 0; FcPatternGetWithBinding(match.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (value.type != FcTypeString) continue;
        const std::string matched = reinterpret_cast<const char*>(value.u.s);
        // Whichever entry passed, the font's first name is the one handed back.
        if (binding == FcValueBindingStrong || same_name(configured_family, matched) || is_generic(family))
            return family_at(match.get(), 0);
    }
    return {};
}

// The name the web view tries when a family is not found: the classic metric twins.
std::string alternate_name(std::string_view family) {
    // Keys are lower case because they are compared with the lowered name.
    constexpr std::pair<std::string_view, std::string_view> kTwins[] = {
        {"arial", "Helvetica"}, {"helvetica", "Arial"}, {"times", "Times New Roman"},
        {"times new roman", "Times"}, {"courier", "Courier New"}, {"courier new", "Courier"}};
    const std::string lower = text::ascii_lower(family);
    for (const auto& [name, twin] : kTwins)
        if (lower == name) return std::string(twin);
    return {};
}
#endif

}  // namespace

std::string resolve_font_stack(const std::vector<std::string>& stack) {
#if FC_VERSION >= 21395
    for (const std::string& family : stack) {
        if (std::string found = taken_as(family); !found.empty()) return found;
        // The twin goes before the next name: for {"Arial", "Verdana"} with only Helvetica and
        // Verdana present, the answer is Helvetica.
        if (std::string twin = alternate_name(family); !twin.empty())
            if (std::string found = taken_as(twin); !found.empty()) return found;
    }
#else
    (void)stack;  // without the bindings of a match, the web view's choice cannot be told here
#endif
    return {};
}

json::Value resolved_font_stacks(std::string_view stacks_json) {
    json::Value out = json::Value::object();
    auto parsed = json::parse(stacks_json);
    // Text that does not parse, or is no object, gives an empty object rather than an error.
    if (!parsed || !parsed->is_object()) return out;
    for (const auto& member : parsed->as_object()) {
        if (!member.value.is_array()) continue;
        std::vector<std::string> stack;
        for (const auto& item : member.value.as_array())
            if (item.is_string()) stack.push_back(item.as_string());
        if (std::string family = resolve_font_stack(stack); !family.empty()) out.set(member.key, json::Value(family));
    }
    return out;
}

std::shared_future<std::string> page_font_families() {
    // The static is initialised once even if several threads call at the same time; later callers
    // get a copy of the same future, and only its get() waits for the result.
    static const std::shared_future<std::string> families =
        std::async(std::launch::async, [] { return json::write_compact(resolved_font_stacks(kFontStacksJson)); }).share();
    return families;
}

}  // namespace vistelo::shell::gtk
