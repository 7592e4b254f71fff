/*
 * Reads JSON text into value trees, writes trees back as text and converts values to C++ types
 * with uniform error messages. The reader moves one cursor over the text; callers either take a
 * whole value or step through an object or array themselves, and both ways share that cursor and
 * its line counters. Members keep their source order and duplicates until a lookup or sort settles
 * them in favour of the last. Values carry the span they were read from, which the typed
 * conversions use to place their errors.
 */
#include "common/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "common/text/text.hpp"

namespace vistelo::json {

// ---------------------------------------------------------------- Error, Value

std::string Error::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

// Integers beyond 2^53 may be rounded. A value that is not a number gives NaN rather than an
// error, so check the type first where that matters.
double Value::as_double() const {
    switch (type()) {
        case Type::UInt: return static_cast<double>(as_uint());
        case Type::Int: return static_cast<double>(as_int());
        case Type::Float: return as_float();
        default: return std::numeric_limits<double>::quiet_NaN();
    }
}

// Searches from the back so that the last duplicate wins: in `{"a":1,"a":2}` the key "a" finds 2.
// The pointer goes into this object's member list, so adding members can invalidate it.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& members = as_object();
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Appends without looking for the key, so duplicates are possible; set() is the one that replaces.
// A value that is not an object loses its content and becomes an object first.
Value& Value::add(std::string key, Value v) {
    if (!is_object()) data_ = Object{};
    auto& members = as_object();
    members.push_back(Member{std::move(key), std::move(v), {}});
    return *this;
}

// Overwrites the last member of that name, the same one find() returns, and keeps its place in the
// order. Earlier duplicates stay in the list.
Value& Value::set(std::string key, Value v) {
    if (!is_object()) data_ = Object{};
    auto& members = as_object();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key) {
            it->value = std::move(v);
            return *this;
        }
    }
    members.push_back(Member{std::move(key), std::move(v), {}});
    return *this;
}

Value& Value::push(Value v) {
    if (!is_array()) data_ = Array{};
    as_array().push_back(std::move(v));
    return *this;
}

Value Value::sorted() const {
    Value out;
    if (is_array()) {
        Array items;
        items.reserve(as_array().size());
        for (const auto& item : as_array()) items.push_back(item.sorted());
        out = Value(std::move(items));
    } else if (is_object()) {
        // Last duplicate wins: later members overwrite earlier ones of the same key.
        std::map<std::string_view, const Member*> by_key;
        // The map's keys are views into this object's own members, which stay put while the map
        // lives. Ordering by string_view compares unsigned bytes, hence ascending byte order.
        for (const auto& m : as_object()) by_key[m.key] = &m;
        Object members;
        members.reserve(by_key.size());
        for (const auto& [key, m] : by_key)
            members.push_back(Member{m->key, m->value.sorted(), m->key_end});
        out = Value(std::move(members));
    } else if (is_written()) {
        // Text kept in written form has to be read before its keys can be sorted; if it does not
        // parse, the result is a default value.
        auto read = parse(written_text());
        out = read ? read->sorted() : Value();
    } else {
        out = *this;
    }
    // The sorted copy keeps the span of the original, so errors raised on it still point into the
    // source text.
    out.set_span(begin_, end_);
    return out;
}

// ---------------------------------------------------------------- Reader

namespace {

constexpr bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to U+10FFFF that is no surrogate, which parse_string ensures. U+20AC
// takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// One container still open during parse_value(). `first` is true until its first element or member
// is begun, which decides whether a comma is due.
struct Frame {
    Value container;
    Position begin;
    bool first = true;
    std::string key;      // object: key of the value being read
    Position key_end{};
};

}  // namespace

Position Reader::position_of(std::size_t i) const {
    const std::string_view head = text_.substr(0, i);
    const auto nl = head.rfind('\n');
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const auto lines = std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    return {static_cast<std::uint32_t>(1 + lines), static_cast<std::uint32_t>(i - start)};
}

// Errors are rare, so their positions are computed from the text itself.
Position Reader::position() const { return position_of(index_); }
// One byte further than position(), so that it names the byte looked at but not consumed. At the
// end of the text it is clamped to the text's size.
Position Reader::peek_position() const { return position_of(std::min(text_.size(), index_ + 1)); }

// On the success paths newlines occur only in white space, which keeps line_/line_start_ current.
Position Reader::span_position() const {
    // Taken twice for each value read, so it uses the running counters instead of counting line
    // feeds from the start of the text again.
    return {static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(index_ - line_start_)};
}

// Steps over one byte of any kind and does nothing at the end. The bare ++index_ elsewhere is for
// bytes known not to be a line feed, or for paths that end in an error; other steps must come
// through here or the line counters drift.
void Reader::advance() {
    if (index_ >= text_.size()) return;
    if (text_[index_] == '\n') {
        ++line_;
        line_start_ = index_ + 1;
    }
    ++index_;
}

// Leaves the cursor on the byte it returns; nullopt means that only white space was left.
std::optional<char> Reader::peek_skip_ws() {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (!is_ws(c)) return c;
        ++index_;
        if (c == '\n') {
            ++line_;
            line_start_ = index_;
        }
    }
    return std::nullopt;
}

std::expected<void, Error> Reader::finish() {
    if (peek_skip_ws()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

// Call it after the "{" has been consumed, with `first` true only on the first call. An empty
// optional means the "}" has been consumed. Otherwise the cursor stands after the colon, and the
// caller must read the value before asking for the next key.
std::expected<std::optional<std::string>, Error> Reader::next_key(bool first, Position* key_end) {
    auto n = peek_skip_ws();
    if (n && *n == '}') {
        advance();
        return std::nullopt;
    }
    if (!n) return std::unexpected(peek_error("EOF while parsing an object"));
    if (!first) {
        if (*n != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        advance();
        n = peek_skip_ws();
        if (!n) return std::unexpected(peek_error("EOF while parsing a value"));
        // A closing brace was already handled above, so one found here can only follow a comma.
        if (*n == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (*n != '"') return std::unexpected(peek_error("key must be a string"));
    // The quote just seen guarantees that a successful parse yields a string, which makes the
    // as_string() at the end valid.
    auto key = parse_value();
    if (!key) return std::unexpected(key.error());
    if (key_end) *key_end = key->end();
    auto colon = peek_skip_ws();
    if (!colon) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*colon != ':') return std::unexpected(peek_error("expected `:`"));
    advance();
    return std::move(key->as_string());
}

// The array counterpart of next_key(): true leaves the cursor at the start of an element the
// caller must read, false means the "]" has been consumed. It does not check that what follows can
// start a value; parse_value() does.
std::expected<bool, Error> Reader::next_element(bool first) {
    auto n = peek_skip_ws();
    if (n && *n == ']') {
        advance();
        return false;
    }
    if (!n) return std::unexpected(peek_error("EOF while parsing a list"));
    if (!first) {
        if (*n != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        advance();
        n = peek_skip_ws();
        if (!n) return std::unexpected(peek_error("EOF while parsing a value"));
        if (*n == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return true;
}

// Reads one value and leaves the cursor right after it. Open containers live on an explicit stack
// instead of in recursive calls, so deep input costs heap memory, not call stack. Each turn of the
// outer loop reads a scalar or opens a container; the inner loop stores finished values and moves
// to the place where the next one starts.
std::expected<Value, Error> Reader::parse_value() {
    std::vector<Frame> stack;

    auto parse_string = [&](std::string& out) -> std::optional<Error> {
        // Cursor is after the opening quote.
        out.clear();
        // Start of the plain bytes not yet copied. They are appended in one piece when an escape
        // or the closing quote is met.
        std::size_t run = index_;
        // Escapes always decode to valid UTF-8, so only raw bytes above ASCII need the check.
        unsigned char high = 0;
        for (;;) {
            // Plain bytes up to the next quote, backslash or control character.
            while (index_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[index_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                // Collects the bits of all raw bytes, so one test of the top bit at the end tells
                // whether the UTF-8 check is needed at all.
                high |= c;
                ++index_;
            }
            if (index_ == text_.size()) {
                return error("EOF while parsing a string");
            }
            const char c = text_[index_];
            if (c == '"') {
                out.append(text_.data() + run, index_ - run);
                ++index_;
                if ((high & 0x80) && !text::is_valid_utf8(out)) return error("invalid unicode code point");
                return std::nullopt;
            }
            // Only a control character can get here. Raw line feeds are thus refused inside
            // strings, which is what lets the line counters ignore string content.
            if (c != '\\') {
                ++index_;
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            out.append(text_.data() + run, index_ - run);
            ++index_;
            if (index_ == text_.size()) {
                return error("EOF while parsing a string");
            }
            const char e = text_[index_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    // Reads four hex digits. The length test comes first because the loop indexes
                    // four bytes ahead. All four are consumed before a bad one is reported, so the
                    // error position lies after the group.
                    auto hex4 = [&]() -> std::expected<unsigned, Error> {
                        if (text_.size() - index_ < 4) {
                            index_ = text_.size();
                                        return std::unexpected(error("EOF while parsing a string"));
                        }
                        unsigned v = 0;
                        bool ok = true;
                        for (int k = 0; k < 4; ++k) {
                            const int h = hex_value(static_cast<unsigned char>(text_[index_ + k]));
                            if (h < 0) ok = false;
                            v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
                        }
                        index_ += 4;
                                if (!ok) return std::unexpected(error("invalid escape"));
                        return v;
                    };
                    auto n1 = hex4();
                    if (!n1) return n1.error();
                    char32_t cp = *n1;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        for (const char want : {'\\', 'u'}) {
                            if (index_ == text_.size()) return error("EOF while parsing a string");
                            const char got = text_[index_++];
                                        if (got != want) return error("unexpected end of hex escape");
                        }
                        auto n2 = hex4();
                        if (!n2) return n2.error();
                        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
                        cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return error("invalid escape");
            }
            run = index_;
        }
    };

    // `start` is the index of the number's first byte including a minus sign, so the whole text
    // can be converted again as a double. Plain integers keep full 64-bit precision; a point, an
    // exponent or a size beyond the integer ranges makes it a double.
    auto parse_number = [&](bool positive, std::size_t start) -> std::expected<Value, Error> {
        // Cursor is after the sign, if any.
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a value"));
        const char first = text_[index_++];
        bool fits = true;
        std::uint64_t significand = 0;
        // A leading zero must stand alone in the integer part: `0`, `0.5` and `0e1` pass, `01`
        // does not.
        if (first == '0') {
            if (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9')
                return std::unexpected(peek_error("invalid number"));
        } else if (first >= '1' && first <= '9') {
            significand = static_cast<std::uint64_t>(first - '0');
            while (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') {
                const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
                // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read
                // so far, a 5 still fits (the 64-bit maximum) and a 6 does not. Once it fails, the
                // remaining digits are only skipped and the number becomes a double.
                if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
                if (fits) significand = significand * 10 + digit;
                ++index_;
            }
        } else {
            return std::unexpected(error("invalid number"));
        }
        bool is_float = !fits;
        if (index_ < text_.size() && text_[index_] == '.') {
            is_float = true;
            ++index_;
            const std::size_t digits = index_;
            while (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') ++index_;
            // At least one digit must follow the point: `1.` at the end of the text is an early
            // end, `1.x` an invalid number.
            if (index_ == digits) {
                if (index_ < text_.size()) return std::unexpected(peek_error("invalid number"));
                return std::unexpected(peek_error("EOF while parsing a value"));
            }
        }
        if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
            is_float = true;
            ++index_;
            if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
            if (index_ == text_.size()) {
                return std::unexpected(error("EOF while parsing a value"));
            }
            const char d = text_[index_++];
            if (d < '0' || d > '9') return std::unexpected(error("invalid number"));
            while (index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9') ++index_;
        }
        if (!is_float) {
            if (positive) return Value(significand);
            // Integers have no negative zero, so `-0` is kept as a double to preserve its sign.
            if (significand == 0) return Value(-0.0);
            // The extra 1 admits -9223372036854775808, whose magnitude is one above the signed
            // maximum. Subtracting from zero in unsigned arithmetic gives the right bit pattern
            // without signed overflow.
            if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                return Value(static_cast<long long>(0 - significand));
            // Below the signed range: held as a double.
        }
        double d = 0;
        const char* b = text_.data() + start;
        const char* e = text_.data() + index_;
        auto [ptr, ec] = std::from_chars(b, e, d);
        // from_chars reports numbers that are too large and too small with the same code and
        // leaves d unchanged, so the decimal exponent of the first nonzero digit decides which it
        // was. `1e400` gives 400 and is refused; `0.001e-400` gives -3 - 400 = -403 and becomes
        // zero.
        if (ec == std::errc::result_out_of_range) {
            // Overflow is an error; underflow rounds to zero as any JSON reader does.
            std::string_view num(b, static_cast<std::size_t>(e - b));
            long exp = 0;
            if (auto epos = num.find_first_of("eE"); epos != std::string_view::npos) {
                std::string_view es = num.substr(epos + 1);
                bool neg = !es.empty() && es[0] == '-';
                if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
                // The cap keeps an exponent of many digits from overflowing the long.
                for (char c : es) exp = std::min<long>(exp * 10 + (c - '0'), 100000);
                if (neg) exp = -exp;
                num = num.substr(0, epos);
            }
            if (!num.empty() && num[0] == '-') num.remove_prefix(1);
            const auto dot = num.find('.');
            const std::string_view int_part = num.substr(0, dot);
            long magnitude;
            if (int_part != "0") {
                magnitude = static_cast<long>(int_part.size()) - 1 + exp;
            } else {
                const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : num.substr(dot + 1);
                const auto nz = frac.find_first_not_of('0');
                magnitude = (nz == std::string_view::npos ? -100000 : -static_cast<long>(nz) - 1) + exp;
            }
            if (magnitude > 0) return std::unexpected(error("number out of range"));
            // An underflowed negative number keeps its sign as -0.0.
            d = positive ? 0.0 : -0.0;
        } else if (ec != std::errc()) {
            return std::unexpected(error("invalid number"));
        }
        return Value(d);
    };

    // Matches the rest of a literal whose first letter is already consumed. It does not look past
    // the literal: in `nullx` the x is left for whatever reads next, such as finish(), to refuse.
    auto parse_ident = [&](std::string_view rest) -> std::optional<Error> {
        for (char want : rest) {
            if (index_ == text_.size()) {
                return error("EOF while parsing a value");
            }
            const char got = text_[index_++];
            if (got != want) return error("expected ident");
        }
        return std::nullopt;
    };

    for (;;) {
        // ---- read one value at the cursor
        auto peek = peek_skip_ws();
        if (!peek) return std::unexpected(peek_error("EOF while parsing a value"));
        // Taken after white space is skipped, so the span starts at the value itself.
        const Position begin = span_position();
        const std::size_t start = index_;
        Value value;
        bool opened = false;
        switch (*peek) {
            case 'n':
                ++index_;
                if (auto err = parse_ident("ull")) return std::unexpected(*err);
                value = Value(nullptr);
                break;
            case 't':
                ++index_;
                if (auto err = parse_ident("rue")) return std::unexpected(*err);
                value = Value(true);
                break;
            case 'f':
                ++index_;
                if (auto err = parse_ident("alse")) return std::unexpected(*err);
                value = Value(false);
                break;
            case '-': {
                ++index_;
                auto n = parse_number(false, start);
                if (!n) return std::unexpected(n.error());
                value = std::move(*n);
                break;
            }
            case '"': {
                ++index_;
                std::string text;
                if (auto err = parse_string(text)) return std::unexpected(*err);
                value = Value(std::move(text));
                break;
            }
            case '[':
            case '{': {
                // Counts the containers opened by this call only; levels a caller entered with
                // advance() must be taken off the limit beforehand. With a limit of 2, `[[` passes
                // and a third bracket is refused.
                if (stack.size() + 1 > options_.max_nesting)
                    return std::unexpected(peek_error("recursion limit exceeded"));
                ++index_;
                stack.push_back(Frame{*peek == '[' ? Value::array() : Value::object(), begin, true, {}, {}});
                opened = true;
                break;
            }
            default:
                if (*peek >= '0' && *peek <= '9') {
                    auto n = parse_number(true, start);
                    if (!n) return std::unexpected(n.error());
                    value = std::move(*n);
                } else {
                    return std::unexpected(peek_error("expected value"));
                }
        }
        // A container just opened has no end yet; it gets its span when its closing bracket is
        // met.
        if (!opened) value.set_span(begin, span_position());

        // ---- hand finished values to their containers, then find what comes next
        for (;;) {
            // Skipped right after an opening bracket, when there is no finished value to store. An
            // empty stack means the value is the outermost one and the job is done.
            if (!opened) {
                if (stack.empty()) return value;
                Frame& top = stack.back();
                if (top.container.is_array()) {
                    top.container.as_array().push_back(std::move(value));
                } else {
                    top.container.as_object().push_back(
                        Member{std::move(top.key), std::move(value), top.key_end});
                }
            }
            opened = false;
            Frame& top = stack.back();
            auto next = peek_skip_ws();
            const bool is_array = top.container.is_array();
            const char close = is_array ? ']' : '}';
            // Tested before the comma rules, so this covers both an empty container and the normal
            // end. The container is moved out before its frame is popped, then goes round as a
            // value for its parent.
            if (next && *next == close) {
                ++index_;
                value = std::move(top.container);
                value.set_span(top.begin, span_position());
                stack.pop_back();
                continue;  // a finished container is a finished value
            }
            // A comma counts as a separator only after a first element. In `[,1]` it is left in
            // place and refused in the next turn as "expected value"; in `{,` it fails the key
            // test below.
            if (next && *next == ',' && !top.first) {
                ++index_;
                next = peek_skip_ws();
            } else if (next) {
                if (!top.first)
                    return std::unexpected(peek_error(is_array ? "expected `,` or `]`" : "expected `,` or `}`"));
            } else {
                return std::unexpected(peek_error(is_array ? "EOF while parsing a list" : "EOF while parsing an object"));
            }
            top.first = false;
            if (!next) return std::unexpected(peek_error("EOF while parsing a value"));
            // The close test above took every bracket not preceded by a comma, so this one must
            // follow a comma.
            if (*next == close) return std::unexpected(peek_error("trailing comma"));
            if (!is_array) {
                if (*next != '"') return std::unexpected(peek_error("key must be a string"));
                ++index_;
                // The key waits in the frame while its value is read, however many nested
                // containers that takes, and is moved into the member afterwards.
                if (auto err = parse_string(top.key)) return std::unexpected(*err);
                top.key_end = span_position();
                auto colon = peek_skip_ws();
                if (!colon) return std::unexpected(peek_error("EOF while parsing an object"));
                if (*colon != ':') return std::unexpected(peek_error("expected `:`"));
                ++index_;
            }
            break;  // read the element or member value
        }
    }
}

// For a complete document: one value, then nothing but white space.
std::expected<Value, Error> parse(std::string_view text, const ParseOptions& options) {
    Reader reader(text, options);
    auto value = reader.parse_value();
    if (!value) return value;
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return value;
}

// ---------------------------------------------------------------- numbers

namespace {

// Shortest round-trip digits and the decimal exponent of the first digit.
struct Digits {
    // Ample room: a double needs at most 17 significant digits to read back exactly.
    char buf[32];
    std::size_t len = 0;  // digits only, no point
    int exponent = 0;
    bool negative = false;
};

// Splits the shortest scientific form: 1234.5 prints as "1.2345e+03", giving digits "12345" and
// exponent 3.
Digits shortest_digits(double d) {
    Digits out;
    char tmp[40];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, d, std::chars_format::scientific);
    std::string_view s(tmp, static_cast<std::size_t>(res.ptr - tmp));
    if (!s.empty() && s[0] == '-') {
        out.negative = true;
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    const std::string_view mant = s.substr(0, e);
    for (char c : mant)
        if (c != '.') out.buf[out.len++] = c;
    int exp = 0;
    // from_chars refuses a leading plus sign, so it is stepped over; a minus is left for it to
    // read.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    out.exponent = exp;
    // "0e+00" for zero: one digit, exponent 0.
    return out;
}

}  // namespace

namespace {

// Decimal notation of the digits with the first one at 10^e; `whole_suffix` ends whole values.
void append_positional(std::string& out, std::string_view digits, int e, std::string_view whole_suffix) {
    // Three cases by where the point falls. "5" with e = -3 gets two zeros after the point: 0.005.
    // "12" with e = 3 is padded to 1200 plus the suffix. "12345" with e = 3 is split into 1234.5.
    if (e < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out += digits;
    } else if (static_cast<std::size_t>(e) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(e) + 1 - digits.size(), '0');
        out += whole_suffix;
    } else {
        out += digits.substr(0, static_cast<std::size_t>(e) + 1);
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(e) + 1);
    }
}

}  // namespace

// Shortest text that reads back as the same double. Whole values end in ".0", so the reader takes
// them for floating point again and not for integers. NaN and infinities have no JSON form and
// become null.
std::string format_double(double d) {
    if (!std::isfinite(d)) return "null";
    const Digits g = shortest_digits(d);
    std::string out;
    if (g.negative) out.push_back('-');
    const std::string_view digits(g.buf, g.len);
    const int e = g.exponent;
    // 1e15 is written out as 1000000000000000.0 and 1e16 as 1e+16; at the small end 0.00001 is
    // written out and the next power down is 1e-6.
    if (e >= -5 && e <= 15) {
        append_positional(out, digits, e, ".0");
    } else {
        out.push_back(digits[0]);
        if (g.len > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(e < 0 ? '-' : '+');
        out += std::to_string(e < 0 ? -e : e);
    }
    return out;
}

// Never uses an exponent and adds no ".0": 1e20 becomes a 1 with twenty zeros.
std::string format_double_plain(double d) {
    if (!std::isfinite(d)) return "null";
    // Also catches -0.0, which compares equal to zero, so no sign is printed.
    if (d == 0) return "0";
    const Digits g = shortest_digits(d);
    std::string out;
    if (g.negative) out.push_back('-');
    append_positional(out, std::string_view(g.buf, g.len), g.exponent, "");
    return out;
}

std::string format_number(const Value& v) {
    switch (v.type()) {
        case Type::UInt: return std::to_string(v.as_uint());
        case Type::Int: return std::to_string(v.as_int());
        case Type::Float: return format_double(v.as_float());
        default: return {};
    }
}

// ---------------------------------------------------------------- writers

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

namespace {

void write_scalar(std::string& out, const Value& v) {
    switch (v.type()) {
        case Type::Null: out += "null"; break;
        case Type::Bool: out += v.as_bool() ? "true" : "false"; break;
        case Type::UInt: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
            out.append(buf, r.ptr);
            break;
        }
        case Type::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            out.append(buf, r.ptr);
            break;
        }
        case Type::Float: out += format_double(v.as_float()); break;
        case Type::String: write_string(out, v.as_string()); break;
        default: break;
    }
}

// An indent of 0 selects the compact form. `depth` is the level of v itself: its children go one
// level deeper and its closing bracket returns to `depth`. It calls itself for each nested level,
// so very deep trees use call stack.
void write_value(std::string& out, const Value& v, int indent, int depth) {
    const auto newline = [&](int d) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(d * indent), ' ');
    };
    if (v.is_array()) {
        const auto& items = v.as_array();
        // Empty containers stay on one line in the pretty form too.
        if (items.empty()) { out += "[]"; return; }
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out.push_back(',');
            if (indent) newline(depth + 1);
            write_value(out, items[i], indent, depth + 1);
        }
        if (indent) newline(depth);
        out.push_back(']');
    } else if (v.is_object()) {
        const auto& members = v.as_object();
        if (members.empty()) { out += "{}"; return; }
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out.push_back(',');
            if (indent) newline(depth + 1);
            write_string(out, members[i].key);
            out += indent ? ": " : ":";
            write_value(out, members[i].value, indent, depth + 1);
        }
        if (indent) newline(depth);
        out.push_back('}');
    } else if (v.is_written()) {
        // The compact form copies the kept text byte for byte, including its own spacing. The
        // pretty form reads it first so that it can be laid out at the current depth.
        if (!indent) {
            out += v.written_text();
        } else if (auto read = parse(v.written_text())) {
            write_value(out, *read, indent, depth);
        }
    } else {
        write_scalar(out, v);
    }
}

}  // namespace

std::string write_compact(const Value& v) {
    std::string out;
    write_value(out, v, 0, 0);
    return out;
}

std::string write_pretty(const Value& v) {
    std::string out;
    write_value(out, v, 2, 0);
    return out;
}

// ---------------------------------------------------------------- typed extraction

namespace {

// Debug-style quoting of a found string: quotes, backslashes and control characters escaped.
std::string quote_found(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

// The "found" half of a type or value error. Scalars are quoted with their content, containers
// only named; written text is read first so that it is described like any other value.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Type::Null: return "null";
        case Type::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
        case Type::UInt:
        case Type::Int: return "integer `" + format_number(v) + "`";
        case Type::Float: return "floating point `" + format_double(v.as_float()) + "`";
        case Type::String: return "string " + quote_found(v.as_string());
        case Type::Array: return "sequence";
        case Type::Object: return "map";
        case Type::Written: {
            auto read = parse(v.written_text());
            return read ? describe(*read) : std::string();
        }
    }
    return {};
}

// Containers are reported where they open, since their end may be many lines further on; scalars
// are reported where they end.
Position error_position(const Value& v) {
    return v.is_array() || v.is_object() ? v.begin() : v.end();
}

Error invalid_type(const Value& v, std::string_view expected) {
    return {"invalid type: " + describe(v) + ", expected " + std::string(expected), error_position(v)};
}

Error invalid_value(const Value& v, std::string_view expected) {
    return {"invalid value: " + describe(v) + ", expected " + std::string(expected), error_position(v)};
}

Error invalid_length(std::size_t len, std::string_view expected, std::optional<Position> at) {
    return {"invalid length " + std::to_string(len) + ", expected " + std::string(expected), at};
}

Error missing_field(std::string_view name, std::optional<Position> at) {
    return {"missing field `" + std::string(name) + "`", at};
}

Error duplicate_field(std::string_view name, std::optional<Position> at) {
    return {"duplicate field `" + std::string(name) + "`", at};
}

// Gives "`a`", "`a` or `b`", or "one of `a`, `b`, `c`". Callers deal with an empty list
// themselves, as it would leave a bare "one of ".
std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> variants, std::optional<Position> at) {
    std::string msg = "unknown variant `" + std::string(found) + "`, ";
    msg += variants.empty() ? "there are no variants" : "expected " + one_of(variants);
    return {msg, at};
}

Error unknown_field(std::string_view found, std::span<const std::string_view> fields, std::optional<Position> at) {
    std::string msg = "unknown field `" + std::string(found) + "`, ";
    msg += fields.empty() ? "there are no fields" : "expected " + one_of(fields);
    return {msg, at};
}

// No coercion: neither 1 nor "true" passes for a boolean.
std::expected<bool, Error> to_bool(const Value& v, std::string_view expected) {
    if (v.is_bool()) return v.as_bool();
    return std::unexpected(invalid_type(v, expected));
}

std::expected<std::string, Error> to_string(const Value& v, std::string_view expected) {
    if (v.is_string()) return v.as_string();
    return std::unexpected(invalid_type(v, expected));
}

namespace {

// An integer outside the range of T is an invalid value, anything else an invalid type. For a
// 32-bit unsigned target -5 is an invalid value, while `1.0`, `1e3` and `-0` are invalid types
// because the reader holds them as doubles.
template <typename T>
std::expected<T, Error> to_integer(const Value& v, std::string_view expected) {
    if (v.type() == Type::UInt) {
        // Compared as 64-bit unsigned before the cast, so a large number is refused instead of
        // wrapping: 2147483648 fails for a signed 32-bit target.
        if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v.as_uint());
        return std::unexpected(invalid_value(v, expected));
    }
    if (v.type() == Type::Int) {
        // The reader yields Int only for negative numbers, so the lower bound is the one to check,
        // and an unsigned target refuses them outright.
        if constexpr (std::is_signed_v<T>) {
            if (v.as_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(v.as_int());
        }
        return std::unexpected(invalid_value(v, expected));
    }
    return std::unexpected(invalid_type(v, expected));
}

}  // namespace

std::expected<std::uint64_t, Error> to_u64(const Value& v, std::string_view e) { return to_integer<std::uint64_t>(v, e); }
std::expected<std::uint32_t, Error> to_u32(const Value& v, std::string_view e) { return to_integer<std::uint32_t>(v, e); }
std::expected<std::int64_t, Error> to_i64(const Value& v, std::string_view e) { return to_integer<std::int64_t>(v, e); }
std::expected<std::int32_t, Error> to_i32(const Value& v, std::string_view e) { return to_integer<std::int32_t>(v, e); }

// Accepts integers as well as floating point, with the rounding of as_double() for large ones.
std::expected<double, Error> to_f64(const Value& v, std::string_view expected) {
    if (v.is_number()) return v.as_double();
    return std::unexpected(invalid_type(v, expected));
}

}  // namespace vistelo::json
