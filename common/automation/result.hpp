#pragma once
// The outcome record of one automation request and its acknowledgement codec. The desktop
// program writes it as a pretty JSON object; the console client reads the object form and the
// positional array form with one decoder.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::automation {

struct AutomationResult {
    bool ok = false;
    std::string command;
    std::optional<std::string> workspace;
    std::string message;
    std::vector<std::string> artifacts;
    json::Value metrics = json::Value::object();  // keys held in ascending byte order
    std::vector<std::string> warnings;
    std::optional<std::string> error_code;
    std::optional<std::string> path;
    friend bool operator==(const AutomationResult&, const AutomationResult&) = default;
};

// The nine keys in field order; absent optional values as null; metrics sorted by key.
json::Value result_to_value(const AutomationResult& result);

// Two-space pretty JSON without a final line feed. Fails when a text is not valid UTF-8.
std::expected<std::string, std::string> result_to_pretty_json(const AutomationResult& result);

// "invalid length N, expected struct AutomationResult with 9 elements".
json::Error result_length_error(std::size_t count, std::optional<json::Position> at = {});

// Decodes one result from the bytes of an acknowledgement file, object or array form. The
// error carries the position at which decoding stopped.
std::expected<AutomationResult, json::Error> decode_automation_result(std::string_view bytes);

}  // namespace vistelo::automation
