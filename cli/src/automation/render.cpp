/*
 * Turns a result into printable text; in the plain form a failure shows its code and message but
 * not its warnings.
 */
#include "cli/src/automation/render.hpp"

namespace vistelo::cli {

std::string render_result(const automation::AutomationResult& result, bool json_mode) {
    if (json_mode) {
        auto text = automation::result_to_pretty_json(result);
        // A fixed literal needs no encoding, so JSON mode still prints valid JSON here.
        if (!text) return R"({"ok":false,"command":"unknown","message":"Unable to encode result"})";
        return std::move(*text);
    }
    if (!result.ok)
        return "Vistelo " + result.error_code.value_or("error") + " failed: " + result.message;
    std::string out = result.message;
    for (const auto& w : result.warnings) out += "\nWarning: " + w;
    return out;
}

}  // namespace vistelo::cli
