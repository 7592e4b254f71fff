/*
 * Drives decoding, encoding and the key list of the settings record from one table that pairs each
 * JSON key with a member pointer. File text is parsed and then shares its root decoder with
 * command arguments; both start from the defaults and overwrite what is present. Encoding walks
 * the same table in order. Writing goes through an atomic file replacement, and a
 * read-modify-write runs wholly under the lock returned by state_file_lock().
 */
#include "src/commands/state/app_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>

#include "common/paths/paths.hpp"

namespace vistelo::state {

namespace {

using Member = std::variant<std::string AppState::*, bool AppState::*, std::uint32_t AppState::*,
                            std::uint64_t AppState::*>;

// The alternative held by the variant also fixes which JSON type is accepted for the key.
struct Field {
    std::string_view key;
    Member member;
};

// The position of an entry has meaning: it is the slot in the array form, the place in the encoded
// output and the index into the duplicate flags. A new entry needs kAppStateKeyCount raised with
// it. With fewer entries than the count the table still compiles, but the remainder would hold
// empty keys and null member pointers, which the encoder would then dereference.
const std::array<Field, kAppStateKeyCount> kFields{{
    {"single_folder", &AppState::single_folder},
    {"single_last_image", &AppState::single_last_image},
    {"compare_folder_a", &AppState::compare_folder_a},
    {"compare_a_last_image", &AppState::compare_a_last_image},
    {"compare_folder_b", &AppState::compare_folder_b},
    {"compare_b_last_image", &AppState::compare_b_last_image},
    {"compare_page_mode", &AppState::compare_page_mode},
    {"last_tab", &AppState::last_tab},
    {"language_mode", &AppState::language_mode},
    {"theme_mode", &AppState::theme_mode},
    {"thumbnail_cache_enabled", &AppState::thumbnail_cache_enabled},
    {"pin_max_edge", &AppState::pin_max_edge},
    {"clipboard_auto_pin_enabled", &AppState::clipboard_auto_pin_enabled},
    {"clipboard_auto_pin_paused", &AppState::clipboard_auto_pin_paused},
    {"clipboard_auto_pin_shortcut", &AppState::clipboard_auto_pin_shortcut},
    {"clipboard_auto_pin_position", &AppState::clipboard_auto_pin_position},
    {"app_id", &AppState::app_id},
    {"product_domain", &AppState::product_domain},
    {"platform", &AppState::platform},
    {"channel", &AppState::channel},
    {"accepted_legal_revision", &AppState::accepted_legal_revision},
    {"accepted_at", &AppState::accepted_at},
    {"version_code", &AppState::version_code},
    {"legal_content_hash", &AppState::legal_content_hash},
    {"user_agreement_url", &AppState::user_agreement_url},
    {"privacy_policy_url", &AppState::privacy_policy_url},
    {"accepted_app_version_code", &AppState::accepted_app_version_code},
    {"accepted_locale", &AppState::accepted_locale},
}};

// Filled from kFields, so it stays defined below that table and cannot drift from its order.
const std::array<std::string_view, kAppStateKeyCount> kKeys = [] {
    std::array<std::string_view, kAppStateKeyCount> keys{};
    for (std::size_t i = 0; i < kFields.size(); ++i) keys[i] = kFields[i].key;
    return keys;
}();

// Compares exact bytes by linear scan. The result points into kFields itself, not at a copy, which
// decode_members relies on to recover the index.
const Field* find_field(std::string_view key) {
    for (const auto& f : kFields) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

std::expected<void, json::Error> decode_field(AppState& out, const Field& field, const json::Value& v) {
    return std::visit(
        [&](auto member) -> std::expected<void, json::Error> {
            using T = std::remove_reference_t<decltype(out.*member)>;
            // The branch is picked at compile time for each member type. The final else takes
            // whatever is left, at present only the 64-bit integer, so another type added to
            // Member needs its own branch above it.
            if constexpr (std::is_same_v<T, std::string>) {
                auto r = json::to_string(v, "a string");
                if (!r) return std::unexpected(r.error());
                out.*member = std::move(*r);
            } else if constexpr (std::is_same_v<T, bool>) {
                auto r = json::to_bool(v, "a boolean");
                if (!r) return std::unexpected(r.error());
                out.*member = *r;
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                auto r = json::to_u32(v, "u32");
                if (!r) return std::unexpected(r.error());
                out.*member = *r;
            } else {
                auto r = json::to_u64(v, "u64");
                if (!r) return std::unexpected(r.error());
                out.*member = *r;
            }
            return {};
        },
        field.member);
}

// Members in the order given; a known key seen twice is a duplicate field.
std::expected<AppState, json::Error> decode_members(const json::Object& members) {
    // Starting from the defaults is what gives missing keys their values: without "pin_max_edge"
    // in the input, the record keeps 480.
    AppState out = default_app_state();
    std::array<bool, kAppStateKeyCount> seen{};
    for (const auto& m : members) {
        const Field* f = find_field(m.key);
        // Unknown keys are skipped before the duplicate check, so even a repeated unknown key is
        // no error.
        if (!f) continue;
        // Pointer distance from the start of the table gives the entry's index; "pin_max_edge",
        // the twelfth entry, gives 11.
        auto index = static_cast<std::size_t>(f - kFields.data());
        // Tested before the value is decoded, so a repeated key is reported as a duplicate even
        // when its second value also has the wrong type.
        if (seen[index]) return std::unexpected(json::duplicate_field(m.key, m.key_end));
        seen[index] = true;
        if (auto r = decode_field(out, *f, m.value); !r) return std::unexpected(r.error());
    }
    return out;
}

std::expected<AppState, json::Error> decode_root(const json::Value& root, bool sorted_members) {
    if (root.is_array()) {
        const auto& items = root.as_array();
        // The bound keeps kFields[i] below in range. Shorter arrays are accepted: three values
        // fill the first three entries and the rest keep their defaults, and an empty array yields
        // the default record.
        if (items.size() > kAppStateKeyCount) {
            return std::unexpected(json::invalid_length(items.size(), "fewer elements in array",
                                                        json::error_position(root)));
        }
        AppState out = default_app_state();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (auto r = decode_field(out, kFields[i], items[i]); !r) return std::unexpected(r.error());
        }
        return out;
    }
    if (!root.is_object()) return std::unexpected(json::invalid_type(root, "struct AppState"));
    // File text keeps its document order, so a key repeated there reaches the duplicate check in
    // decode_members.
    if (!sorted_members) return decode_members(root.as_object());
    // A command argument: keys in ascending byte order, last duplicate winning.
    json::Value sorted = root.sorted();
    return decode_members(sorted.as_object());
}

// The views need not end in a null byte, so each is printed with an explicit length.
void stderr_line(std::string_view text, std::string_view error) {
    std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(error.size()), error.data());
}

}  // namespace

AppState default_app_state() { return AppState{}; }

const std::array<std::string_view, kAppStateKeyCount>& app_state_keys() { return kKeys; }

json::Value app_state_to_json(const AppState& state) {
    json::Value out = json::Value::object();
    for (const auto& f : kFields) {
        // The visit hands the JSON value constructor the member's own type, so strings, booleans
        // and integers each keep their kind in the output.
        std::visit([&](auto member) { out.add(std::string(f.key), json::Value(state.*member)); }, f.member);
    }
    return out;
}

std::string encode_app_state(const AppState& state) { return json::write_pretty(app_state_to_json(state)); }

std::expected<AppState, json::Error> decode_app_state_text(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return std::unexpected(root.error());
    return decode_root(*root, false);
}

std::expected<AppState, json::Error> decode_app_state_value(const json::Value& value) {
    return decode_root(value, true);
}

// The function-local static is built on first use, with thread-safe initialisation, and all
// callers share that one mutex.
dispatch::PoisonMutex& state_file_lock() {
    static dispatch::PoisonMutex mutex;
    return mutex;
}

namespace {

// The record in state.json, or none when there is no path, no readable file or a text that
// does not decode.
std::optional<AppState> read_stored_state() {
    auto file = paths::app_data_path(kStateFileName);
    if (!file) return std::nullopt;
    auto bytes = paths::read_file(*file);
    if (!bytes) return std::nullopt;
    auto decoded = decode_app_state_text(*bytes);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace

// Takes no lock itself; load_app_state holds the state-file lock around the call.
AppState read_app_state() { return read_stored_state().value_or(default_app_state()); }

std::expected<void, std::string> write_app_state(const AppState& state) {
    auto file = paths::app_data_path(kStateFileName);
    if (!file) return std::unexpected(std::string("Unable to resolve Vistelo application data directory."));

    struct stat st {};
    // lstat does not follow a symbolic link, so the check of the old content runs only when
    // state.json itself is a regular file. When the file is missing there is nothing to keep and
    // the write goes ahead.
    if (::lstat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        auto bytes = paths::read_file(*file);
        if (!bytes) {
            // An existing file we cannot even read is not replaced blindly.
            return std::unexpected(bytes.error());
        }
        if (auto decoded = decode_app_state_text(*bytes); !decoded) {
            auto backup = file->parent_path() / kBadStateFileName;
            // Stores the original bytes, not a re-encoded record, next to state.json. This has to
            // succeed before the final write, which replaces the content being kept.
            if (auto kept = paths::write_file_atomic(backup, *bytes); !kept) {
                stderr_line("Failed to keep a copy of the undecodable state.json: ", kept.error());
                return std::unexpected(kept.error());
            }
            stderr_line("state.json could not be decoded and was kept as state.json.bad: ",
                        decoded.error().text());
        }
    }
    return paths::write_file_atomic(*file, encode_app_state(state));
}

std::expected<AppState, std::string> update_app_state(const std::function<void(AppState&)>& change) {
    // Held across read, change and write, so two updates cannot both start from the same old
    // record and lose one change. `change` runs inside the lock, so slow work there delays every
    // other holder.
    auto guard = dispatch::lock(state_file_lock());
    if (!guard) return std::unexpected(guard.error());
    // Kept as an optional because it also selects the way of writing: empty may mean an
    // undecodable file, which only write_app_state copies aside first.
    auto stored = read_stored_state();
    AppState state = stored.value_or(default_app_state());
    change(state);
    // A file just read and decoded under this lock needs no second look before it is replaced.
    auto written = stored ? paths::write_file_atomic(*paths::app_data_path(kStateFileName),
                                                     encode_app_state(state))
                          : write_app_state(state);
    if (!written) return std::unexpected(written.error());
    return state;
}

}  // namespace vistelo::state
