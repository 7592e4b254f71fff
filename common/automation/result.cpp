/*
 * Turns the outcome record of an automation request into JSON and back. Writing goes through one
 * JSON tree, whose texts are checked as UTF-8 before the pretty writer sees them. Reading looks at
 * the first byte that is not white space and picks the object or the array decoder. Both pull
 * values from the same reader and hand them to one storing function by field number, so types are
 * checked alike in either form. Only white space may follow the record.
 */
#include "common/automation/result.hpp"

#include <array>

#include "common/text/text.hpp"

namespace vistelo::automation {

namespace {

using json::Error;
using json::Value;

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

Value texts(const std::vector<std::string>& list) {
    Value out = Value::array();
    for (const auto& s : list) out.push(Value(s));
    return out;
}

// Walks the tree depth first and stops at the first bad text. Object keys count as well as values,
// because metrics can bring in keys of their own.
bool all_utf8(const Value& v) {
    switch (v.type()) {
        case json::Type::String: return text::is_valid_utf8(v.as_string());
        case json::Type::Array:
            for (const auto& item : v.as_array())
                if (!all_utf8(item)) return false;
            return true;
        case json::Type::Object:
            for (const auto& m : v.as_object())
                if (!text::is_valid_utf8(m.key) || !all_utf8(m.value)) return false;
            return true;
        default: return true;
    }
}

// The index in this table is the field number used by store(), by the array form (position) and by
// the required list in decode_object(). Changing the order means changing all three.
constexpr std::array<std::string_view, 9> kFields{"ok",      "command",  "workspace",  "message", "artifacts",
                                                  "metrics", "warnings", "error_code", "path"};

// Checks one field's value and stores it.
std::expected<void, Error> store(AutomationResult& r, std::size_t field, Value&& v) {
    // Moves the string out of v, so v must not be read again after a successful store.
    const auto text = [&](std::string& out) -> std::expected<void, Error> {
        if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
        out = std::move(v.as_string());
        return {};
    };
    // Null clears the field; anything else has to be a string, and a wrong type gets the same
    // message as for a required text.
    const auto opt_text = [&](std::optional<std::string>& out) -> std::expected<void, Error> {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        std::string s;
        if (auto t = text(s); !t) return t;
        out = std::move(s);
        return {};
    };
    const auto list = [&](std::vector<std::string>& out) -> std::expected<void, Error> {
        if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
        out.clear();
        for (auto& item : v.as_array()) {
            if (!item.is_string()) return std::unexpected(json::invalid_type(item, "a string"));
            out.push_back(std::move(item.as_string()));
        }
        return {};
    };
    switch (field) {
        case 0:
            if (!v.is_bool()) return std::unexpected(json::invalid_type(v, "a boolean"));
            r.ok = v.as_bool();
            return {};
        case 1: return text(r.command);
        case 2: return opt_text(r.workspace);
        case 3: return text(r.message);
        case 4: return list(r.artifacts);
        case 5:
            if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
            // sorted() orders the keys at every depth and keeps only the last of duplicate keys.
            r.metrics = v.sorted();
            return {};
        case 6: return list(r.warnings);
        case 7: return opt_text(r.error_code);
        default: return opt_text(r.path);
    }
}

std::expected<AutomationResult, Error> decode_object(json::Reader& reader) {
    AutomationResult r;
    std::array<bool, 9> seen{};
    reader.advance();  // "{"
    for (bool first = true;; first = false) {
        json::Position key_end;
        auto key = reader.next_key(first, &key_end);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t field = 0;
        while (field < kFields.size() && kFields[field] != **key) ++field;
        // Checked before the value is read, so a repeated field is reported at its key even when
        // its second value is malformed. Unknown keys may repeat.
        if (field < kFields.size() && seen[field]) return std::unexpected(json::duplicate_field(kFields[field], key_end));
        // Read even for an unknown key: this moves the cursor past the value and still refuses bad
        // syntax inside it.
        auto value = reader.parse_value();
        if (!value) return std::unexpected(value.error());
        if (field == kFields.size()) continue;  // unknown keys are skipped, whatever they hold
        if (auto s = store(r, field, std::move(*value)); !s) return std::unexpected(s.error());
        seen[field] = true;
    }
    // Fields 2, 7 and 8 (workspace, error_code, path) may be left out and then stay empty. The
    // first missing one in field order is the one reported.
    for (std::size_t field : {0, 1, 3, 4, 5, 6})
        if (!seen[field]) return std::unexpected(json::missing_field(kFields[field], reader.position()));
    return r;
}

std::expected<AutomationResult, Error> decode_array(json::Reader& reader) {
    AutomationResult r;
    reader.advance();  // "["
    std::size_t count = 0;
    for (;;) {
        auto n = reader.peek_skip_ws();
        if (!n) return std::unexpected(reader.peek_error("EOF while parsing a list"));
        // All nine values are in, so only the closing bracket is accepted. A comma is looked past
        // just to tell `,]` (a trailing comma) from a tenth value.
        if (count == kFields.size()) {
            if (*n == ']') {
                reader.advance();
                return r;
            }
            if (*n == ',') {
                reader.advance();
                auto after = reader.peek_skip_ws();
                if (after && *after == ']') return std::unexpected(reader.peek_error("trailing comma"));
                if (!after) return std::unexpected(reader.error("trailing characters"));
            }
            return std::unexpected(reader.peek_error("trailing characters"));
        }
        // The list closed early: `[true,"x"]` stops here with count 2, and `[]` with count 0.
        // Unlike the object form, the optional fields must be present, as null if need be.
        if (*n == ']') return std::unexpected(result_length_error(count, reader.position()));
        if (count > 0) {
            if (*n != ',') return std::unexpected(reader.peek_error("expected `,` or `]`"));
            reader.advance();
            n = reader.peek_skip_ws();
            if (!n) return std::unexpected(reader.peek_error("EOF while parsing a value"));
            if (*n == ']') return std::unexpected(reader.peek_error("trailing comma"));
        }
        auto value = reader.parse_value();
        if (!value) return std::unexpected(value.error());
        if (auto s = store(r, count, std::move(*value)); !s) return std::unexpected(s.error());
        ++count;
    }
}

}  // namespace

json::Value result_to_value(const AutomationResult& r) {
    Value out = Value::object();
    out.add("ok", Value(r.ok));
    out.add("command", Value(r.command));
    out.add("workspace", opt(r.workspace));
    out.add("message", Value(r.message));
    out.add("artifacts", texts(r.artifacts));
    // Metrics that are not an object are written as `{}`, so the key holds a map whatever the
    // field was set to.
    out.add("metrics", r.metrics.is_object() ? r.metrics.sorted() : Value::object());
    out.add("warnings", texts(r.warnings));
    out.add("error_code", opt(r.error_code));
    out.add("path", opt(r.path));
    return out;
}

std::expected<std::string, std::string> result_to_pretty_json(const AutomationResult& result) {
    const Value v = result_to_value(result);
    if (!all_utf8(v)) return std::unexpected(std::string("a text of the result is not valid UTF-8"));
    return json::write_pretty(v);
}

json::Error result_length_error(std::size_t count, std::optional<json::Position> at) {
    return json::invalid_length(count, "struct AutomationResult with 9 elements", at);
}

std::expected<AutomationResult, json::Error> decode_automation_result(std::string_view bytes) {
    // The record itself is the first level of nesting.
    json::Reader reader(bytes, json::ParseOptions{json::kMaxNesting - 1});
    // Only peeks: the decoders themselves step over the opening bracket, which is why the reader
    // never counts that level.
    auto c = reader.peek_skip_ws();
    if (!c) return std::unexpected(reader.peek_error("EOF while parsing a value"));
    std::expected<AutomationResult, Error> r;
    if (*c == '{') {
        r = decode_object(reader);
    } else if (*c == '[') {
        r = decode_array(reader);
    } else {
        // Reads the whole scalar so the message can quote it: `5` gives "invalid type: integer
        // `5`, expected struct AutomationResult". A syntax error in it is reported instead.
        auto v = reader.parse_value();
        if (!v) return std::unexpected(v.error());
        return std::unexpected(json::invalid_type(*v, "struct AutomationResult"));
    }
    if (!r) return r;
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return r;
}

}  // namespace vistelo::automation
