#pragma once
// "history.json" (recent folders per category) and "folder_positions.json" (the remembered
// file per folder): lenient list decoding, strict roots, whole-file writes. Callers hold
// history_file_lock() from their first load to their last save.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/dispatch/poison_lock.hpp"

namespace vistelo::history {

inline constexpr std::string_view kHistoryFileName = "history.json";
inline constexpr std::string_view kPositionsFileName = "folder_positions.json";

struct HistoryEntry {
    std::string folder;
    std::optional<std::string> last_image;  // legacy: read, never written
    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

using HistoryList = std::vector<HistoryEntry>;

struct HistoryStore {
    HistoryList single_folder_history;
    HistoryList compare_a_history;
    HistoryList compare_b_history;
    friend bool operator==(const HistoryStore&, const HistoryStore&) = default;
};

// std::string's ordering is unsigned bytewise, as the file order requires.
using PositionMap = std::map<std::string, std::string>;

struct FolderPositionStore {
    PositionMap single_positions;
    PositionMap compare_a_positions;
    PositionMap compare_b_positions;
    friend bool operator==(const FolderPositionStore&, const FolderPositionStore&) = default;
};

// Decoding and encoding of the file texts; a text that does not decode gives the empty store.
HistoryStore decode_history_store(std::string_view text);
FolderPositionStore decode_folder_positions(std::string_view text);
std::string encode_history_store(const HistoryStore& store);
// The three lists as the file stores them and "get_history" answers them: entries carry
// their folder only, never a legacy last image.
json::Value history_store_to_json(const HistoryStore& store);
std::string encode_folder_positions(const FolderPositionStore& store);

HistoryStore load_history_store();
FolderPositionStore load_folder_positions();
// A failed write keeps the previous file; it is reported on stderr and to the caller.
std::expected<void, std::string> save_history_store(const HistoryStore& store);
std::expected<void, std::string> save_folder_positions(const FolderPositionStore& store);

// Copies legacy last images of `list` into `map` for folders that have no entry yet; true
// when anything was added.
bool migrate_last_images(PositionMap& map, const HistoryList& list);

dispatch::PoisonMutex& history_file_lock();

}  // namespace vistelo::history
