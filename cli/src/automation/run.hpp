#pragma once
// The driver of one command line: the entry's own answers and the run path.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/automation/platform.hpp"
#include "common/product/product.hpp"

namespace vistelo::cli {

using product::kProductName;
using product::kVersion;
extern const std::string_view kHelpText;  // 26 lines, no final line feed

enum class EntryAction { Help, Version, VersionJson, Mcp, Run };

// Only the exact shapes are answered by the entry; every other line is a run-path line.
EntryAction classify_entry(const std::vector<std::string>& args);

struct RunOutcome {
    int status = 0;    // 0 ok, 1 failed, 2 the line did not parse
    std::string text;  // printed with one line feed added
};

RunOutcome run_cli(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                   const Platform& platform = {});

}  // namespace vistelo::cli
