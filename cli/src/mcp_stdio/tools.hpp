#pragma once
// The seven tools the MCP server lists: names, one-sentence descriptions and input schemas.
#include <string_view>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::cli::mcp {

// One entry with the keys "name", "description" and "inputSchema"; the entry takes the schema over.
json::Value make_tool(std::string_view name, std::string_view description, json::Value input_schema);

// The seven entries in list order, every object's keys in ascending byte order.
std::vector<json::Value> tool_definitions();

}  // namespace vistelo::cli::mcp
