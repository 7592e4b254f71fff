/*
 * Turns the record of one pin into JSON text and back, and reads it from its file by pin id. Both
 * accepted forms, an object and a bare array, end in decode_field, which picks the member by the
 * value's place in kKeys: the object form looks that place up from the key, the array form counts
 * elements. The source text of a value travels beside its parsed form, because a creation stamp
 * can be wider than a parsed integer. Decoding stops at the first error and hands back no partial
 * record; load_pin_session turns that error into text with a line and column.
 */
#include "src/commands/pin/pin_session.hpp"

#include <sys/stat.h>

#include <array>
#include <cmath>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/commands/pin/pin_ids.hpp"

namespace vistelo::pin {

namespace {

// The order is a contract: decode_field switches on these positions, array values are matched to
// them, and the first absent name in this order is the one reported. A key moved or inserted here
// needs the switch and kFocusIndex changed with it.
constexpr std::array<std::string_view, 14> kKeys = {
    "pinId", "snapshotPath", "sourceKind", "sourceTitle", "initialWidth", "initialHeight",
    "capturedCssWidth", "capturedCssHeight", "snapshotPixelWidth", "snapshotPixelHeight",
    "initialOpacity", "alwaysOnTop", "focus", "createdAt"};
constexpr std::size_t kFocusIndex = 12;


// Digits only, within 2^128 - 1; `raw` is the number exactly as the file spells it.
std::expected<unsigned __int128, json::Error> to_u128(const json::Value& v, std::string_view raw) {
    if (!v.is_number()) return std::unexpected(json::invalid_type(v, "u128"));
    // The spelling decides, not the value: 1e3 and 5.0 are refused although both are whole
    // numbers.
    if (raw.find_first_of(".eE") != std::string_view::npos) return std::unexpected(json::invalid_type(v, "u128"));
    if (raw.starts_with('-')) return std::unexpected(json::invalid_value(v, "u128"));
    unsigned __int128 out = 0;
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : raw) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum
        // ends in ...211455: with `out` at ...21145 a next digit 5 gives the bound ...21145 and
        // passes, while a 6 gives ...21144 and is refused.
        if (out > (max - digit) / 10) return std::unexpected(json::invalid_value(v, "u128"));
        out = out * 10 + digit;
    }
    return out;
}

// Stores one value in the member that `index` names, an index into kKeys that the callers keep
// below its size. The helpers assign only after a successful conversion, so a refused value leaves
// its member as it was. `raw` matters to the stamp alone.
std::expected<void, json::Error> decode_field(PinSession& s, std::size_t index, const json::Value& v,
                                              std::string_view raw) {
    auto text = [&](std::string& out) -> std::expected<void, json::Error> {
        auto r = json::to_string(v, "a string");
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
    auto u32 = [&](std::uint32_t& out) -> std::expected<void, json::Error> {
        auto r = json::to_u32(v, "u32");
        if (!r) return std::unexpected(r.error());
        out = *r;
        return {};
    };
    auto flag = [&](bool& out) -> std::expected<void, json::Error> {
        auto r = json::to_bool(v, "a boolean");
        if (!r) return std::unexpected(r.error());
        out = *r;
        return {};
    };
    switch (index) {
        case 0: return text(s.pin_id);
        case 1: return text(s.snapshot_path);
        case 2: return text(s.source_kind);
        case 3: return text(s.source_title);
        case 4: return u32(s.initial_width);
        case 5: return u32(s.initial_height);
        case 6: return u32(s.captured_css_width);
        case 7: return u32(s.captured_css_height);
        case 8: return u32(s.snapshot_pixel_width);
        case 9: return u32(s.snapshot_pixel_height);
        case 10: {
            auto r = json::to_f64(v, "f64");
            if (!r) return std::unexpected(r.error());
            s.initial_opacity = *r;
            return {};
        }
        case 11: return flag(s.always_on_top);
        case 12: return flag(s.focus);
        // Index 13, "createdAt", lands here; so would any key added after it without a case of its
        // own.
        default: {
            auto r = to_u128(v, raw);
            if (!r) return std::unexpected(r.error());
            s.created_at = *r;
            return {};
        }
    }
}

// One value at the cursor with the text it was read from.
std::expected<std::pair<json::Value, std::string_view>, json::Error> read_value(json::Reader& reader,
                                                                               std::string_view text) {
    // Blanks are skipped before the start is noted, so the slice opens on the value itself;
    // to_u128 takes what it gets for digits and does not check. The slice is a view into `text`,
    // which must be the buffer the reader was built on and must outlive the result.
    reader.peek_skip_ws();
    const std::size_t start = reader.offset();
    auto v = reader.parse_value();
    if (!v) return std::unexpected(v.error());
    return std::pair{std::move(*v), text.substr(start, reader.offset() - start)};
}

}  // namespace

json::Value pin_session_json(const PinSession& s) {
    json::Value v = json::Value::object();
    v.set("pinId", json::Value(s.pin_id));
    v.set("snapshotPath", json::Value(s.snapshot_path));
    v.set("sourceKind", json::Value(s.source_kind));
    v.set("sourceTitle", json::Value(s.source_title));
    v.set("initialWidth", json::Value(s.initial_width));
    v.set("initialHeight", json::Value(s.initial_height));
    v.set("capturedCssWidth", json::Value(s.captured_css_width));
    v.set("capturedCssHeight", json::Value(s.captured_css_height));
    v.set("snapshotPixelWidth", json::Value(s.snapshot_pixel_width));
    v.set("snapshotPixelHeight", json::Value(s.snapshot_pixel_height));
    // JSON has no spelling for NaN or infinity.
    v.set("initialOpacity", std::isfinite(s.initial_opacity) ? json::Value(s.initial_opacity) : json::Value());
    v.set("alwaysOnTop", json::Value(s.always_on_top));
    v.set("focus", json::Value(s.focus));
    // A value tree holds integers up to 2^64 - 1; a larger stamp goes as its written digits.
    const unsigned __int128 u64_max = ~std::uint64_t{0};
    v.set("createdAt", s.created_at <= u64_max ? json::Value(static_cast<std::uint64_t>(s.created_at))
                                               : json::Value::written(text::u128_decimal(s.created_at)));
    return v;
}

// Prints the record with a stamp of 0, then puts the real digits in its place, so the pretty
// printer never has to handle a 128-bit number.
std::string encode_pin_session(const PinSession& s) {
    PinSession copy = s;
    copy.created_at = 0;
    std::string text = json::write_pretty(pin_session_json(copy));
    constexpr std::string_view kPlaceholder = "\"createdAt\": 0";
    // The stamp is the last key set, so the search runs from the end; the same words inside a
    // title have their quotes escaped and cannot match. This relies on the printer putting one
    // space after the colon: without a match, replace() would throw std::out_of_range.
    const auto at = text.rfind(kPlaceholder);
    text.replace(at, kPlaceholder.size(), "\"createdAt\": " + text::u128_decimal(s.created_at));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::expected<PinSession, json::Error> decode_pin_session(std::string_view text) {
    json::Reader reader(text);
    PinSession s;
    const auto first = reader.peek_skip_ws();
    if (first == '{') {
        reader.advance();
        std::array<bool, kKeys.size()> seen{};
        for (bool at_first = true;; at_first = false) {
            json::Position key_end{};
            auto key = reader.next_key(at_first, &key_end);
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            // One past the last key stands for a foreign key.
            std::size_t index = kKeys.size();
            for (std::size_t i = 0; i < kKeys.size(); ++i) {
                if (kKeys[i] == **key) index = i;
            }
            // A foreign key's value is parsed too, because the reader has to get past it to reach
            // the next key. Broken JSON inside it therefore still fails the whole record.
            auto value = read_value(reader, text);
            if (!value) return std::unexpected(value.error());
            if (index == kKeys.size()) continue;
            // Foreign keys have already been skipped, so they may repeat. The reader now stands
            // behind the value, which is why the end of the key was kept for the error's position.
            if (seen[index]) return std::unexpected(json::duplicate_field(kKeys[index], key_end));
            seen[index] = true;
            if (auto r = decode_field(s, index, value->first, value->second); !r) return std::unexpected(r.error());
        }
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            // The initial values in PinSession do not stand in for absent keys, except for
            // "focus": an empty object fails on "pinId".
            if (!seen[i] && i != kFocusIndex) return std::unexpected(json::missing_field(kKeys[i], reader.position()));
        }
    } else if (first == '[') {
        reader.advance();
        std::size_t count = 0;
        for (bool at_first = true;; at_first = false) {
            auto more = reader.next_element(at_first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // Checked before the extra value is read, so an array of twenty is reported as having
            // 15 elements.
            if (count == kKeys.size()) {
                return std::unexpected(json::invalid_length(count + 1, "struct PinSession with 14 elements",
                                                            reader.peek_position()));
            }
            auto value = read_value(reader, text);
            if (!value) return std::unexpected(value.error());
            if (auto r = decode_field(s, count, value->first, value->second); !r) return std::unexpected(r.error());
            ++count;
        }
        // Position is all that identifies a value here, so "focus" cannot be left out as it can in
        // an object.
        if (count != kKeys.size()) {
            return std::unexpected(json::invalid_length(count, "struct PinSession with 14 elements", reader.position()));
        }
    } else {
        auto value = reader.parse_value();
        if (!value) return std::unexpected(value.error());
        return std::unexpected(json::invalid_type(*value, "struct PinSession"));
    }
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return s;
}

std::expected<std::optional<PinSession>, std::string> load_pin_session(std::string_view pin_id) {
    if (sanitize_pin_id(pin_id).empty()) return std::optional<PinSession>{};
    // No usable folder holds no session of ours: the writer would have refused it too.
    const auto file = pin_session_path(pin_id);
    struct stat st{};
    // Any failure of stat counts as no session, not just an absent file. A file that passes this
    // check but cannot be read gives an error instead.
    if (!file || ::stat(file->c_str(), &st) != 0) return std::optional<PinSession>{};
    auto bytes = paths::read_file(*file);
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded = decode_pin_session(*bytes);
    if (!decoded) {
        const json::Error& e = decoded.error();
        const json::Position at = e.position.value_or(json::Position{});
        return std::unexpected(e.message + " at line " + std::to_string(at.line) + " column " +
                               std::to_string(at.column));
    }
    return std::optional<PinSession>(std::move(*decoded));
}

}  // namespace vistelo::pin
