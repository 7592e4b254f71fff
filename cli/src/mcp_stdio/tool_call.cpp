/*
 * Turns a tool name and its JSON arguments into command-line words, then hands those words to the
 * command-line parser and executor. Constant tables drive the work: a tool row gives the command
 * word and its argument rows, and an argument row picks the reader by which push_arg checks the
 * value and appends tokens. Tokens follow table order, not the order of keys in the call, and so
 * does the choice of which fault is reported first. Keys that no row names are ignored. Faults
 * from the three stages, building, parsing and executing, come back as an AutomationResult with no
 * separate error channel.
 */
#include "cli/src/mcp_stdio/tool_call.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "cli/src/automation/execute.hpp"

namespace vistelo::cli::mcp {

namespace {

// Selects the branch in push_arg. A member added here needs a case there too; without one the
// argument would reach the final return and be dropped with no fault.
enum class Reader {
    String,          // option, value
    RequiredString,  // as String, but absent is a fault too
    Flag,            // true: option; false: nothing
    FlagPair,        // true: option; false: second option
    BoolValue,       // option, then the true or the false word
    Number,          // option, the number in plain notation
    Images,          // option, then every path
    Action,          // "--" + the action word; "configure" adds nothing
};

// The views point at string literals, which live as long as the program, so rows can be constexpr
// and copied freely.
struct ArgSpec {
    Reader reader;
    std::string_view key;
    std::string_view option;
    std::string_view second = {};  // FlagPair: the false option; BoolValue: "true word|false word"
};

// The span does not own its rows; it refers to one of the namespace-scope arrays below, which
// outlive every call.
struct ToolSpec {
    std::string_view name;
    std::string_view command;
    std::span<const ArgSpec> args;
};

using R = Reader;

constexpr ArgSpec kShow[] = {
    {R::String, "image", "--image"},   {R::String, "folder", "--folder"}, {R::String, "select", "--select"},
    {R::String, "view", "--view"},     {R::Number, "zoom", "--zoom"},
};
constexpr ArgSpec kCompare[] = {
    {R::RequiredString, "a", "--a"},  {R::RequiredString, "b", "--b"},  {R::String, "mode", "--mode"},
    {R::Flag, "snapshot", "--snapshot"}, {R::Flag, "board", "--board"}, {R::Flag, "metrics", "--metrics"},
};
// A false "clipboard" adds no token, while a false "always_on_top" adds two, "--always-on-top" and
// "false", so only the second can turn something off.
constexpr ArgSpec kPin[] = {
    {R::String, "image", "--image"},       {R::Flag, "clipboard", "--clipboard"},
    {R::Flag, "current", "--current"},     {R::String, "source", "--source"},
    {R::String, "position", "--position"}, {R::String, "size", "--size"},
    {R::Number, "opacity", "--opacity"},   {R::BoolValue, "always_on_top", "--always-on-top", "true|false"},
};
constexpr ArgSpec kBoard[] = {
    {R::Images, "images", "--images"},   {R::String, "folder", "--folder"},
    {R::Number, "limit", "--limit"},     {R::Flag, "append", "--append"},
    {R::Flag, "replace", "--replace"},   {R::BoolValue, "sync_pan", "--sync-pan", "on|off"},
    {R::String, "view", "--view"},       {R::Flag, "snapshot", "--snapshot"},
};
constexpr ArgSpec kDirCompare[] = {
    {R::RequiredString, "a_dir", "--a-dir"}, {R::RequiredString, "b_dir", "--b-dir"},
    {R::String, "pairing", "--pairing"},     {R::String, "start", "--start"},
    {R::String, "mode", "--mode"},           {R::Flag, "summary", "--summary"},
    {R::Flag, "snapshot", "--snapshot"},     {R::Number, "limit", "--limit"},
};
constexpr ArgSpec kSnapshot[] = {
    {R::String, "workspace", "--workspace"}, {R::String, "pin_id", "--pin-id"},
    {R::BoolValue, "include_ui", "--include-ui", "true|false"}, {R::String, "output", "--output"},
};
// The action row has an empty option because its token is built from the value itself.
constexpr ArgSpec kClipboardWatch[] = {
    {R::Action, "action", ""}, {R::String, "shortcut", "--shortcut"}, {R::String, "position", "--position"},
};
// These rows are appended for every tool. An absent "wait" adds neither spelling and leaves the
// choice to the parser; false adds "--no-wait".
constexpr ArgSpec kGlobal[] = {
    {R::FlagPair, "focus", "--focus", "--no-focus"}, {R::FlagPair, "wait", "--wait", "--no-wait"},
    {R::String, "output_dir", "--output-dir"},       {R::String, "label", "--label"},
};

constexpr ToolSpec kTools[] = {
    {"vistelo_show", "show", kShow},
    {"vistelo_compare", "compare", kCompare},
    {"vistelo_pin", "pin", kPin},
    {"vistelo_board", "board", kBoard},
    {"vistelo_dir_compare", "dir-compare", kDirCompare},
    {"vistelo_snapshot", "snapshot", kSnapshot},
    {"vistelo_clipboard_watch", "clipboard-watch", kClipboardWatch},
};

// "configure" is left out because push_arg accepts it before this lookup. The refusal message
// there spells the words out again, so both must change together.
constexpr std::array<std::string_view, 5> kActionWords = {"on", "off", "pause", "resume", "toggle"};

std::string with_key(std::string_view key, std::string_view rest) {
    std::string s(key);
    s += rest;
    return s;
}

// Appends the tokens of one argument, or returns the fault's message.
std::optional<std::string> push_arg(const ArgSpec& spec, const json::Value& arguments, std::vector<std::string>& out) {
    const json::Value* v = arguments.find(spec.key);
    // Absence is a fault for two readers only; for the others it adds nothing, and whatever
    // default applies further on stays in force.
    if (!v) {
        if (spec.reader == R::RequiredString || spec.reader == R::Action) return with_key(spec.key, " is required.");
        return std::nullopt;
    }
    switch (spec.reader) {
        case R::String:
        case R::RequiredString:
            // A required string of the wrong type gets the same message as an absent one: a number
            // for "a" yields "a is required."
            if (!v->is_string())
                return with_key(spec.key, spec.reader == R::String ? " must be a string." : " is required.");
            out.emplace_back(spec.option);
            // The value is a token of its own, so spaces or quotes in it need no escaping.
            out.push_back(v->as_string());
            return std::nullopt;
        case R::Flag:
        case R::FlagPair:
        case R::BoolValue: {
            if (!v->is_bool()) return with_key(spec.key, " must be a boolean.");
            const bool on = v->as_bool();
            if (spec.reader == R::Flag) {
                if (on) out.emplace_back(spec.option);
            } else if (spec.reader == R::FlagPair) {
                out.emplace_back(on ? spec.option : spec.second);
            } else {
                // For "on|off" the bar is at index 2: true takes characters 0 to 1, "on", and
                // false takes everything from index 3, "off".
                const auto bar = spec.second.find('|');
                out.emplace_back(spec.option);
                out.emplace_back(on ? spec.second.substr(0, bar) : spec.second.substr(bar + 1));
            }
            return std::nullopt;
        }
        case R::Number:
            if (!v->is_number()) return with_key(spec.key, " must be a number.");
            out.emplace_back(spec.option);
            // Whole numbers such as "limit" also pass through a double here; the schema's integer
            // type is not checked at this point.
            out.push_back(json::format_double_plain(v->as_double()));
            return std::nullopt;
        case R::Images: {
            if (!v->is_array()) return "images must be an array of paths.";
            const auto& items = v->as_array();
            // The type check must come before the prefix check, which calls as_string on each
            // item. Both run before anything is appended, so a refused list leaves no tokens
            // behind.
            if (!std::ranges::all_of(items, [](const json::Value& i) { return i.is_string(); }))
                return "images must contain only string paths.";
            // The command line ends the path list at the first "--" word, so such a path would
            // be read as an option (a path "--no-wait" turning the wait off).
            if (std::ranges::any_of(items, [](const json::Value& i) { return i.as_string().starts_with("--"); }))
                return "images paths must not begin with \"--\"; write ./ before such a file name.";
            // An empty array passes both checks and leaves "--images" with no path after it.
            out.emplace_back(spec.option);
            for (const auto& i : items) out.push_back(i.as_string());
            return std::nullopt;
        }
        case R::Action: {
            if (!v->is_string()) return "action is required.";
            const std::string& word = v->as_string();
            // The command then carries no action word at all; ClipboardWatchRequest starts with
            // Configure as its action.
            if (word == "configure") return std::nullopt;
            if (std::ranges::find(kActionWords, word) == kActionWords.end())
                return "action must be on, off, pause, resume, toggle, or configure.";
            out.push_back("--" + word);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The command field is the tool name with hyphens, so "vistelo_dir_compare" becomes
// "vistelo-dir-compare", prefix included, and not the command word "dir-compare".
AutomationResult invalid_arguments(std::string_view name, std::string message) {
    AutomationResult r;
    r.ok = false;
    r.command = std::string(name);
    std::ranges::replace(r.command, '_', '-');
    r.message = std::move(message);
    r.error_code = "invalid_arguments";
    return r;
}

}  // namespace

// For "vistelo_show" with image "a.png" and wait false the result is "--json", "show", "--image",
// "a.png", "--no-wait".
std::expected<std::vector<std::string>, AutomationResult> build_tool_argv(std::string_view name,
                                                                          const json::Value& arguments) {
    const auto tool = std::ranges::find(kTools, name, &ToolSpec::name);
    if (tool == std::end(kTools)) return std::unexpected(invalid_arguments(name, "Unknown Vistelo tool: " + std::string(name)));
    std::vector<std::string> argv{"--json", std::string(tool->command)};
    // The global table is converted to a span by hand because both items of the braced list must
    // have one type for the loop to deduce it.
    for (const auto specs : {tool->args, std::span<const ArgSpec>(kGlobal)}) {
        for (const ArgSpec& spec : specs) {
            // The first fault ends the walk, and the tokens gathered so far are discarded with
            // argv.
            if (auto fault = push_arg(spec, arguments, argv)) return std::unexpected(invalid_arguments(name, std::move(*fault)));
        }
    }
    return argv;
}

// Despite its name this also runs the command and returns the outcome, not the argument list. Each
// stage starts only if the one before it succeeded.
AutomationResult tool_call_to_argv(std::string_view name, const json::Value& arguments,
                                   const std::filesystem::path& working_folder, const Platform& platform) {
    auto argv = build_tool_argv(name, arguments);
    if (!argv) return std::move(argv.error());
    // The working folder travels with the words, so the parser receives the caller's folder
    // explicitly.
    auto request = parse_invocation(Invocation{std::move(*argv), working_folder, {}, {}});
    if (!request) return cli_error_to_result(request.error());
    auto result = execute_request(*request, platform);
    if (!result) return cli_error_to_result(result.error());
    return std::move(*result);
}

}  // namespace vistelo::cli::mcp
