/*
 * Builds the tool list as JSON values, with one input schema per tool. Small helpers make the
 * schemas of single properties, schema() gathers them into an object schema, and make_tool() wraps
 * that with a name and a description. Key order is part of the output: the helpers add keys in
 * ascending byte order by hand, so an insertion must keep that order. Property names must match
 * the argument rows in tool_call.cpp, since a property without a row there never reaches the
 * command line.
 */
#include "cli/src/mcp_stdio/tools.hpp"

#include <initializer_list>
#include <optional>
#include <utility>

namespace vistelo::cli::mcp {

namespace {

using json::Value;

Value typed(std::string_view type) {
    Value v = Value::object();
    v.add("type", Value(type));
    return v;
}

// Gives, for example, {"enum":["fit","actual","center"],"type":"string"}. The words keep the order
// of the call; only the object's keys are in byte order.
Value enum_of(std::initializer_list<std::string_view> names) {
    Value list = Value::array();
    for (auto n : names) list.push(Value(n));
    Value v = Value::object();
    v.add("enum", std::move(list));
    v.add("type", Value("string"));
    return v;
}

// With maximum 9 and minimum 1 this gives {"maximum":9,"minimum":1,"type":"integer"}. Without a
// maximum that key is left out, and the range is open upward.
Value integer_range(std::optional<unsigned> maximum, unsigned minimum) {
    Value v = Value::object();
    if (maximum) v.add("maximum", Value(*maximum));
    v.add("minimum", Value(minimum));
    v.add("type", Value("integer"));
    return v;
}

// Properties are given in ascending byte order of their names, as the schema is written.
Value schema(std::initializer_list<std::pair<std::string_view, Value>> properties,
             std::initializer_list<std::string_view> required = {}) {
    Value props = Value::object();
    // Elements of an initializer list are const, so each property is copied. That is why
    // tool_definitions can use one "string" value in many places.
    for (const auto& [name, property] : properties) props.add(std::string(name), property);
    Value v = Value::object();
    v.add("properties", std::move(props));
    // With no required names the key is omitted rather than written as an empty array.
    if (required.size() > 0) {
        Value list = Value::array();
        for (auto r : required) list.push(Value(r));
        v.add("required", std::move(list));
    }
    v.add("type", Value("object"));
    return v;
}

}  // namespace

// The keys are added in reading order, so the entry is sorted at the end, which gives
// "description", "inputSchema", "name".
json::Value make_tool(std::string_view name, std::string_view description, json::Value input_schema) {
    Value entry = Value::object();
    entry.add("name", Value(name));
    entry.add("description", Value(description));
    entry.add("inputSchema", std::move(input_schema));
    return entry.sorted();
}

// The list is built anew on each call, and the caller owns the result.
std::vector<json::Value> tool_definitions() {
    const Value string = typed("string");
    const Value boolean = typed("boolean");
    // An array of at most nine strings, the same bound as the "limit" property of the board tool.
    Value images = Value::object();
    images.add("items", typed("string"));
    images.add("maxItems", Value(9u));
    images.add("type", Value("array"));

    std::vector<Value> tools;
    // Matches the number of entries pushed below; a further tool would still fit, at the cost of a
    // reallocation.
    tools.reserve(7);
    // Nothing is marked as required, so the schema accepts a call with neither an image nor a
    // folder.
    tools.push_back(make_tool("vistelo_show", "Open an image or folder in Vistelo.",
                              schema({{"folder", string},
                                      {"image", string},
                                      {"select", string},
                                      {"view", enum_of({"fit", "actual", "center"})},
                                      {"zoom", typed("number")}})));
    // The required names mirror the RequiredString rows of this tool; push_arg checks them again
    // on the actual call.
    tools.push_back(make_tool("vistelo_compare", "Open two images in Folder Compare.",
                              schema({{"a", string},
                                      {"b", string},
                                      {"board", boolean},
                                      {"metrics", boolean},
                                      {"mode", enum_of({"side-by-side", "difference", "overlay"})},
                                      {"snapshot", boolean}},
                                     {"a", "b"})));
    // "position", "size" and "source" are plain strings here, so the schema does not list the
    // words they accept.
    tools.push_back(make_tool("vistelo_pin", "Pin an image, clipboard image, or current Vistelo view.",
                              schema({{"always_on_top", boolean},
                                      {"clipboard", boolean},
                                      {"current", boolean},
                                      {"image", string},
                                      {"opacity", typed("number")},
                                      {"position", string},
                                      {"size", string},
                                      {"source", string}})));
    // "sync_pan" is a boolean for the client and becomes the word "on" or "off" in push_arg.
    tools.push_back(make_tool("vistelo_board", "Arrange images in Free Compare.",
                              schema({{"append", boolean},
                                      {"folder", string},
                                      {"images", images},
                                      {"limit", integer_range(9u, 1u)},
                                      {"replace", boolean},
                                      {"snapshot", boolean},
                                      {"sync_pan", boolean},
                                      {"view", string}})));
    // Here "limit" has a lower bound of 1 and no upper one, unlike the board tool's range of 1 to
    // 9.
    tools.push_back(make_tool("vistelo_dir_compare", "Open a two-directory comparison session.",
                              schema({{"a_dir", string},
                                      {"b_dir", string},
                                      {"limit", integer_range(std::nullopt, 1u)},
                                      {"mode", string},
                                      {"pairing", string},
                                      {"snapshot", boolean},
                                      {"start", string},
                                      {"summary", boolean}},
                                     {"a_dir", "b_dir"})));
    tools.push_back(make_tool("vistelo_snapshot", "Export the current Vistelo visual workspace.",
                              schema({{"include_ui", boolean},
                                      {"output", string},
                                      {"pin_id", string},
                                      {"workspace", string}})));
    // The words must stay equal to the ones push_arg accepts: kActionWords plus "configure".
    tools.push_back(make_tool("vistelo_clipboard_watch", "Control the user-authorized clipboard auto-pin feature.",
                              schema({{"action", enum_of({"on", "off", "pause", "resume", "toggle", "configure"})},
                                      {"position", string},
                                      {"shortcut", string}},
                                     {"action"})));
    return tools;
}

}  // namespace vistelo::cli::mcp
