#pragma once
// The shell operations a page may call ("shell:window|close" and the like): one table, read
// from ui/src/platform/shell_ops.json, that the page, the GTK shell, the in-memory shell and
// the test bridge all go through. Each row names the operation as the page sends it, the
// capability that grants it, the kinds of its arguments and the shape of its answer.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/shell/shell.hpp"

namespace vistelo::shell::ops {

struct ArgSpec {
    std::string name;
    std::string kind;  // "string", "number", "boolean", "any", "filters"
    bool optional = false;
};

struct OpRow {
    std::string key;      // the page's name for it
    std::string name;     // "shell:window|close"
    std::string plugin;   // the capability that grants it: plug-in and operation
    std::string operation;
    std::vector<ArgSpec> args;
    std::string answer;   // "null", "number", "windows", "monitors", "paths"
};

// The rows in the data file's order. The file is checked when the program is built into
// this table; a malformed one stops the program at first use with the reason.
const std::vector<OpRow>& op_table();
const OpRow* find_op(std::string_view name);

// True for names the page uses for shell operations, whether or not the table holds them.
bool is_shell_op_name(std::string_view name);

// Whether `value` has the shape the table declares for an answer kind.
bool answer_matches(std::string_view kind, const json::Value& value);

using Reply = std::function<void(std::expected<json::Value, std::string>)>;

// Checks the capability for `caller`, decodes the arguments and runs the operation on `shell`;
// `reply` is called exactly once, possibly later (dialogs). Unknown names are refused.
void dispatch(Shell& shell, std::string_view caller, std::string_view name, const json::Value& args,
              Reply reply);

// The operations the dispatcher can run, by name, for the test that every row has one.
std::vector<std::string> implemented_ops();

}  // namespace vistelo::shell::ops
