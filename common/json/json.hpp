#pragma once
// One JSON module for both programs: a value tree in document order, a strict reader whose
// error sentences carry line and column, typed extraction with the usual decoding sentences,
// and compact and pretty writers with exact number forms.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vistelo::json {

// A document may nest arrays and objects this deep; one level more is "recursion limit exceeded".
inline constexpr std::size_t kMaxNesting = 127;

// Line counts from 1; column counts bytes of that line (see Error for which byte).
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
    std::string message;
    std::optional<Position> position;
    // "message at line L column C", or the bare message without a position.
    std::string text() const;
};

class Value;
using Array = std::vector<Value>;
struct Member;
using Object = std::vector<Member>;  // document order, duplicates kept

// JSON text already in compact form, held as it is: large answers that the page only forwards
// are written straight to text instead of as a tree of values (a tenth of the memory).
struct Written {
    std::string text;
    friend bool operator==(const Written&, const Written&) = default;
};

enum class Type { Null, Bool, UInt, Int, Float, String, Array, Object, Written };

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    // Non-negative integers are held unsigned, negative ones signed (one form per number).
    Value(long long v) {
        if (v < 0) data_ = static_cast<std::int64_t>(v); else data_ = static_cast<std::uint64_t>(v);
    }
    Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
    Value(int v) : Value(static_cast<long long>(v)) {}
    Value(long v) : Value(static_cast<long long>(v)) {}
    Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
    Value(double d) : data_(d) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    Value(Written w) : data_(std::move(w)) {}

    static Value array() { return Value(Array{}); }
    static Value object() { return Value(Object{}); }
    // The caller vouches that `compact_text` is one valid JSON value in compact form.
    static Value written(std::string compact_text) { return Value(Written{std::move(compact_text)}); }

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }
    bool is_written() const { return type() == Type::Written; }
    bool is_number() const { auto t = type(); return t == Type::UInt || t == Type::Int || t == Type::Float; }
    // Written without fraction or exponent and within 64 bits.
    bool is_integer() const { auto t = type(); return t == Type::UInt || t == Type::Int; }

    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    // Any number as a double (integers rounded to the nearest double).
    double as_double() const;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }
    const std::string& written_text() const { return std::get<Written>(data_).text; }

    // Object lookup: the last member of that key wins; null when absent or not an object.
    const Value* find(std::string_view key) const;
    // Appends a member (objects keep the order they are built in).
    Value& add(std::string key, Value v);
    // Replaces the last member of that key, or appends it.
    Value& set(std::string key, Value v);
    Value& push(Value v);

    // The same value with every object's keys in ascending byte order, last duplicate winning.
    Value sorted() const;

    // Where the reader found this value: `begin` is before its first byte (column = bytes of the
    // line before it); `end` is after its last byte (column = bytes up to and including it).
    Position begin() const { return begin_; }
    Position end() const { return end_; }
    void set_span(Position b, Position e) { begin_ = b; end_ = e; }

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object, Written> data_;
    Position begin_{}, end_{};
};

struct Member {
    std::string key;
    Value value;
    Position key_end{};  // after the closing quote of the key
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

struct ParseOptions {
    std::size_t max_nesting = kMaxNesting;
};

// One value, then only JSON white space (space, tab, LF, CR); anything else is
// "trailing characters". Strings must be valid UTF-8. Never recurses on the call stack.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options = {});

// Incremental reading for callers that need the reader's own positions (records whose
// decoding errors must point where reading stopped). `parse_value` reads one value at the
// cursor; the cursor helpers follow the reader's rules for white space and positions.
class Reader {
public:
    explicit Reader(std::string_view text, ParseOptions options = {}) : text_(text), options_(options) {}
    std::expected<Value, Error> parse_value();
    // Skips JSON white space; returns the next byte without consuming it, or none at the end.
    std::optional<char> peek_skip_ws();
    void advance();
    // After the consumed bytes (error position of a fault found at a consumed byte).
    Position position() const;
    // Includes the next byte (error position of a fault found at a peeked byte).
    Position peek_position() const;
    std::size_t offset() const { return index_; }
    Error error(std::string message) const { return {std::move(message), position()}; }
    Error peek_error(std::string message) const { return {std::move(message), peek_position()}; }
    // Fails with "trailing characters" unless only white space is left.
    std::expected<void, Error> finish();
    // Member loop of an object whose "{" was consumed: the next key, with the cursor after its
    // ":", or none once the closing "}" is consumed. `first` is true for the first call.
    std::expected<std::optional<std::string>, Error> next_key(bool first, Position* key_end = nullptr);
    // Element loop of an array whose "[" was consumed: true with the cursor at the next value,
    // false once the closing "]" is consumed.
    std::expected<bool, Error> next_element(bool first);

private:
    Position position_of(std::size_t index) const;
    Position span_position() const;
    std::string_view text_;
    ParseOptions options_;
    std::size_t index_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// ---- Writers ----

// No white space; objects in their held order; written text as it is.
std::string write_compact(const Value& v);
// Two-space indentation, "key": value, empty containers as [] and {}; written text is read
// back and laid out the same way.
std::string write_pretty(const Value& v);
void write_string(std::string& out, std::string_view s);  // quoted and escaped

// Shortest round-trip digits; decimal notation for decimal exponents -5..15 with ".0" for
// whole values (100.0, 0.00012), else d.ddde+X / d.ddde-X (1e+16, 1.5e-7); non-finite: "null".
std::string format_double(double d);
// Positional notation, never an exponent, no fraction for whole values (9, 0.0000001,
// 1000000000000000000000).
std::string format_double_plain(double d);
// Integers in decimal, doubles by format_double.
std::string format_number(const Value& v);

// ---- Typed extraction: the decoding sentences, positioned as the reader would ----

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe(const Value& v);

// The position a decoding error about `v` carries: after a scalar, before a container.
Position error_position(const Value& v);

Error invalid_type(const Value& v, std::string_view expected);   // "invalid type: F, expected E"
Error invalid_value(const Value& v, std::string_view expected);  // "invalid value: F, expected E"
Error invalid_length(std::size_t len, std::string_view expected, std::optional<Position> at = {});
Error missing_field(std::string_view name, std::optional<Position> at = {});
Error duplicate_field(std::string_view name, std::optional<Position> at = {});
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants,
                      std::optional<Position> at = {});
Error unknown_field(std::string_view found, std::span<const std::string_view> fields,
                    std::optional<Position> at = {});
std::string one_of(std::span<const std::string_view> names);

// Conversions in the strict record rules: integers only from numbers written without fraction
// or exponent ("invalid type: floating point `480.0`, expected u32"), range faults as
// "invalid value: integer `-1`, expected u32". `expected` names the target in the sentence.
std::expected<bool, Error> to_bool(const Value& v, std::string_view expected = "a boolean");
std::expected<std::string, Error> to_string(const Value& v, std::string_view expected = "a string");
std::expected<std::uint64_t, Error> to_u64(const Value& v, std::string_view expected = "u64");
std::expected<std::uint32_t, Error> to_u32(const Value& v, std::string_view expected = "u32");
std::expected<std::int64_t, Error> to_i64(const Value& v, std::string_view expected = "i64");
std::expected<std::int32_t, Error> to_i32(const Value& v, std::string_view expected = "i32");
// Any number; integers converted.
std::expected<double, Error> to_f64(const Value& v, std::string_view expected = "f64");

}  // namespace vistelo::json
