#pragma once
#include <string>

#include "common/automation/result.hpp"

namespace vistelo::cli {

// The text a run prints (no final line feed): pretty JSON, or a short human-readable form.
std::string render_result(const automation::AutomationResult& result, bool json_mode);

}  // namespace vistelo::cli
