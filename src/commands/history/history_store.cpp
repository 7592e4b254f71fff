/*
 * Converts the history and position stores to JSON text and back, and reads and writes their
 * files. The key tables and the pointer arrays share one order, single, compare_a, compare_b, so
 * an index means the same category throughout. Loading passes the file's bytes to a decoder that
 * gives nullopt for unusable content, which the loader turns into an empty store. Saving encodes
 * the whole store and replaces the whole file.
 */
#include "src/commands/history/history_store.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/paths/paths.hpp"

namespace vistelo::history {

namespace {

// Entry i must name the list that lists() returns at i, because decoding and encoding pair them by
// index alone; kPositionKeys and maps() are tied in the same way.
constexpr std::array<std::string_view, 3> kHistoryKeys{"single_folder_history", "compare_a_history",
                                                       "compare_b_history"};
constexpr std::array<std::string_view, 3> kPositionKeys{"single_positions", "compare_a_positions",
                                                        "compare_b_positions"};

// The pointers lead into the given store, so they hold only while that store stays alive and in
// place.
std::array<HistoryList*, 3> lists(HistoryStore& s) {
    return {&s.single_folder_history, &s.compare_a_history, &s.compare_b_history};
}
std::array<const HistoryList*, 3> lists(const HistoryStore& s) {
    return {&s.single_folder_history, &s.compare_a_history, &s.compare_b_history};
}
std::array<PositionMap*, 3> maps(FolderPositionStore& s) {
    return {&s.single_positions, &s.compare_a_positions, &s.compare_b_positions};
}
std::array<const PositionMap*, 3> maps(const FolderPositionStore& s) {
    return {&s.single_positions, &s.compare_a_positions, &s.compare_b_positions};
}

int key_index(const std::array<std::string_view, 3>& keys, std::string_view key) {
    for (int i = 0; i < 3; ++i) {
        if (keys[static_cast<std::size_t>(i)] == key) return i;
    }
    return -1;
}

// A plain string is a folder without a last image; an object needs a string "folder". Anything
// else gives an entry with an empty folder instead of a failure, so ["/a", 5] decodes to two
// entries. migrate_last_images skips such an empty entry, and the next add_history to that list
// removes it.
HistoryEntry decode_entry(const json::Value& v) {
    if (v.is_string()) return {v.as_string(), std::nullopt};
    if (!v.is_object()) return {};
    const json::Value* folder = v.find("folder");  // last occurrence wins
    const json::Value* last = v.find("last_image");
    if (!folder || !folder->is_string()) return {};
    // A last_image of another type voids the entry, its folder included, while null and a missing
    // member both mean that there is none.
    if (last && !last->is_null() && !last->is_string()) return {};
    HistoryEntry e{folder->as_string(), std::nullopt};
    if (last && last->is_string()) e.last_image = last->as_string();
    return e;
}

// A value that is not an array is an empty list; every element gives exactly one entry.
HistoryList decode_list(const json::Value& v) {
    HistoryList out;
    if (!v.is_array()) return out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) out.push_back(decode_entry(item));
    return out;
}

// Stricter than decode_list: one value that is not a string rejects the map, and decode_positions
// then rejects the whole text.
std::optional<PositionMap> decode_map(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    PositionMap out;
    for (const auto& m : v.as_object()) {
        if (!m.value.is_string()) return std::nullopt;
        out[m.key] = m.value.as_string();  // a later duplicate replaces the earlier one
    }
    return out;
}

std::expected<void, std::string> save(std::string_view name, const std::string& text) {
    auto file = paths::app_data_path(name);
    if (!file) {
        std::string error = "Unable to resolve Vistelo application data directory.";
        std::fprintf(stderr, "Failed to write %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                     error.c_str());
        return std::unexpected(error);
    }
    auto written = paths::write_file_atomic(*file, text);
    if (!written) {
        std::fprintf(stderr, "Failed to write %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                     written.error().c_str());
    }
    return written;
}

// Accepts an array of exactly three lists in the order of kHistoryKeys, or an object with all
// three keys. For example, [["/a"],[],[]] puts one entry in the single list and leaves the others
// empty.
std::optional<HistoryStore> decode_history(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return std::nullopt;
    HistoryStore out;
    auto targets = lists(out);
    if (root->is_array()) {
        const auto& items = root->as_array();
        if (items.size() != 3) return std::nullopt;
        for (std::size_t i = 0; i < 3; ++i) *targets[i] = decode_list(items[i]);
        return out;
    }
    if (!root->is_object()) return std::nullopt;
    std::array<bool, 3> seen{};
    for (const auto& m : root->as_object()) {
        int i = key_index(kHistoryKeys, m.key);
        // Unknown members are skipped, so additional keys do not make the file unusable; they are
        // gone after the next save.
        if (i < 0) continue;
        auto index = static_cast<std::size_t>(i);
        // A repeated list key rejects the text, unlike a repeated key inside an entry, where the
        // last one counts.
        if (seen[index]) return std::nullopt;
        seen[index] = true;
        *targets[index] = decode_list(m.value);
    }
    // All three keys must be present, even if their lists are empty; decode_positions has no such
    // demand.
    if (!seen[0] || !seen[1] || !seen[2]) return std::nullopt;
    return out;
}

// Categories may be absent here: an array can hold zero to three maps, and an object any subset of
// the keys. So [{"/a":"x.png"}] fills only the single map, and {} is a valid empty store.
std::optional<FolderPositionStore> decode_positions(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return std::nullopt;
    FolderPositionStore out;
    auto targets = maps(out);
    if (root->is_array()) {
        const auto& items = root->as_array();
        if (items.size() > 3) return std::nullopt;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto m = decode_map(items[i]);
            if (!m) return std::nullopt;
            *targets[i] = std::move(*m);
        }
        return out;
    }
    if (!root->is_object()) return std::nullopt;
    std::array<bool, 3> seen{};
    for (const auto& member : root->as_object()) {
        int i = key_index(kPositionKeys, member.key);
        if (i < 0) continue;
        auto index = static_cast<std::size_t>(i);
        if (seen[index]) return std::nullopt;
        seen[index] = true;
        auto m = decode_map(member.value);
        if (!m) return std::nullopt;
        *targets[index] = std::move(*m);
    }
    return out;
}

// Reads and decodes one file; a file that exists but cannot be used is counted as empty,
// with one stderr line because the next save replaces it.
template <class Store, class Decode>
Store load(std::string_view name, Decode decode) {
    auto file = paths::app_data_path(name);
    if (!file) return {};
    std::error_code ec;
    // False both for a missing file and for a failed lookup, so either gives an empty store
    // without a message; a first start stays quiet.
    if (!std::filesystem::exists(*file, ec)) return {};
    auto bytes = paths::read_file(*file);
    if (!bytes) {
        std::fprintf(stderr, "Failed to read %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                     bytes.error().c_str());
        return {};
    }
    auto store = decode(*bytes);
    if (!store) {
        std::fprintf(stderr, "Failed to decode %.*s: its content is ignored\n", static_cast<int>(name.size()),
                     name.data());
        return {};
    }
    // The value inside the optional is not a local variable that return would move by itself, so
    // without std::move the store would be copied.
    return std::move(*store);
}

}  // namespace

// Hides the difference between an empty and an undecodable text. The loader uses decode_history
// directly because it needs that difference to print its message.
HistoryStore decode_history_store(std::string_view text) { return decode_history(text).value_or(HistoryStore{}); }

FolderPositionStore decode_folder_positions(std::string_view text) {
    return decode_positions(text).value_or(FolderPositionStore{});
}

json::Value history_store_to_json(const HistoryStore& store) {
    json::Value root = json::Value::object();
    auto source = lists(store);
    for (std::size_t i = 0; i < 3; ++i) {
        json::Value list = json::Value::array();
        for (const auto& e : *source[i]) {
            json::Value entry = json::Value::object();
            entry.add("folder", e.folder);
            list.push(std::move(entry));
        }
        // Each key is written even when its list is empty, because decode_history rejects an
        // object that lacks one.
        root.add(std::string(kHistoryKeys[i]), std::move(list));
    }
    return root;
}

std::string encode_history_store(const HistoryStore& store) {
    return json::write_pretty(history_store_to_json(store));
}

std::string encode_folder_positions(const FolderPositionStore& store) {
    json::Value root = json::Value::object();
    auto source = maps(store);
    for (std::size_t i = 0; i < 3; ++i) {
        json::Value map = json::Value::object();
        // The map iterates in key order, so the text does not depend on the order in which folders
        // were added.
        for (const auto& [folder, file] : *source[i]) map.add(folder, file);
        root.add(std::string(kPositionKeys[i]), std::move(map));
    }
    return json::write_pretty(root);
}

HistoryStore load_history_store() { return load<HistoryStore>(kHistoryFileName, decode_history); }

FolderPositionStore load_folder_positions() {
    return load<FolderPositionStore>(kPositionsFileName, decode_positions);
}

std::expected<void, std::string> save_history_store(const HistoryStore& store) {
    return save(kHistoryFileName, encode_history_store(store));
}

std::expected<void, std::string> save_folder_positions(const FolderPositionStore& store) {
    return save(kPositionsFileName, encode_folder_positions(store));
}

bool migrate_last_images(PositionMap& map, const HistoryList& list) {
    bool added = false;
    for (const auto& e : list) {
        if (e.folder.empty()) continue;
        // A position already in the map wins over a legacy one. Among repeats in the list the
        // first with a usable name wins: /a with 1.png, then /a with 2.png, leaves /a at 1.png. An
        // entry without a name does not block a later repeat.
        if (map.contains(e.folder)) continue;
        if (!e.last_image || e.last_image->empty()) continue;
        map.emplace(e.folder, *e.last_image);
        added = true;
    }
    return added;
}

dispatch::PoisonMutex& history_file_lock() {
    // One mutex covers both files, since a migration reads one and writes the other. It is created
    // on the first call, and C++ makes that initialisation thread-safe.
    static dispatch::PoisonMutex mutex;
    return mutex;
}

}  // namespace vistelo::history
