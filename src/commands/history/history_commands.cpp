/*
 * Answers the history and folder-position commands by loading, changing and saving two stores
 * under one file lock. A command that names a category checks its arguments, opens the stores,
 * then turns the category into an index from 0 to 2 that picks the matching list and map. The lock
 * sits in the OpenStores value, so it is held until the function that opened the stores returns.
 * Save results are dropped here, so a failed write does not fail a command.
 */
#include "src/commands/history/history_commands.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/paths/paths.hpp"
#include "src/commands/history/history_store.hpp"

namespace vistelo::history {

namespace {

// Cap for a single list, applied when a folder is added to it; a longer list read from the file
// stays as it is until then.
constexpr std::size_t kHistoryLimit = 100;
constexpr std::string_view kInvalidCategory = "Invalid category";
// Only the caches that a history entry can have filled; the stored files beside them stay.
constexpr std::array<std::string_view, 3> kClearedCaches{"thumbs", "compare", "previews"};

// 0 single, 1 compare_a, 2 compare_b; exact bytes only.
std::optional<std::size_t> category_index(std::string_view category) {
    if (category == "single") return 0;
    if (category == "compare_a") return 1;
    if (category == "compare_b") return 2;
    return std::nullopt;
}

// An index above 1 selects the compare_b list, so pass only what category_index returned; map_of
// follows the same order.
HistoryList& list_of(HistoryStore& s, std::size_t i) {
    return i == 0 ? s.single_folder_history : i == 1 ? s.compare_a_history : s.compare_b_history;
}
PositionMap& map_of(FolderPositionStore& s, std::size_t i) {
    return i == 0 ? s.single_positions : i == 1 ? s.compare_a_positions : s.compare_b_positions;
}

bool migrate_all(FolderPositionStore& positions, const HistoryStore& history) {
    bool added = false;
    // The operator |= evaluates its right side each time, so the three migrations run in full. A
    // short-circuiting || would skip the later lists as soon as one had added something.
    added |= migrate_last_images(positions.single_positions, history.single_folder_history);
    added |= migrate_last_images(positions.compare_a_positions, history.compare_a_history);
    added |= migrate_last_images(positions.compare_b_positions, history.compare_b_history);
    return added;
}

// Both stores read under the file lock, the positions already carrying the last images the
// history held (`migrated` when that added any, so the caller knows they need saving).
struct OpenStores {
    // Keeps the lock for as long as the struct lives, so one command's load, change and save
    // cannot interleave with those of another that takes the same lock.
    dispatch::PoisonGuard guard;
    HistoryStore history;
    FolderPositionStore positions;
    bool migrated = false;
};

std::expected<OpenStores, std::string> open_stores(bool migrate) {
    auto guard = dispatch::lock(history_file_lock());
    if (!guard) return std::unexpected(guard.error());
    // The lock is already taken when the two loads run; reading before it could pick up content
    // that another command is about to replace.
    OpenStores s{std::move(*guard), load_history_store(), load_folder_positions(), false};
    if (migrate) s.migrated = migrate_all(s.positions, s.history);
    return s;
}

bool is_existing_directory(const std::string& folder) {
    if (folder.empty()) return false;
    // A failed lookup, such as a missing path or no permission, counts as "not a directory"
    // instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);  // follows links, as the check intends
}

void clear_caches() {
    // Nothing is removed from a cache root that is not the user's own.
    const auto root = paths::private_cache_dir({}, false);
    if (!root) return;
    for (auto name : kClearedCaches) {
        std::error_code ec;
        // remove_all does not follow links: a linked cache folder loses only the link.
        std::filesystem::remove_all(paths::join(*root, name), ec);
        // A cache folder that does not exist counts as cleared. Other failures are printed, and
        // the loop goes on to the next name.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            std::fprintf(stderr, "Failed to clear cache folder %.*s: %s\n", static_cast<int>(name.size()),
                         name.data(), paths::os_error_text(ec.value()).c_str());
        }
    }
}

dispatch::Answer get_history(dispatch::CallContext&) {
    HistoryStore store;
    {
        // Only the read needs the lock; the JSON is built from the local copy after the inner
        // block has released it.
        auto guard = dispatch::lock(history_file_lock());
        if (!guard) return std::unexpected(guard.error());
        store = load_history_store();
    }
    return history_store_to_json(store);
}

dispatch::Answer add_history(dispatch::CallContext& call) {
    auto category = call.text("category");
    if (!category) return std::unexpected(category.error());
    auto folder = call.text("folder");
    if (!folder) return std::unexpected(folder.error());

    auto stores = open_stores(true);
    if (!stores) return std::unexpected(stores.error());
    // Written ahead of the history, because the history encoder drops last_image and the names
    // belong in the positions file from now on. This save also happens when the category turns out
    // to be invalid below.
    if (stores->migrated) (void)save_folder_positions(stores->positions);

    auto index = category_index(*category);
    if (!index) return std::unexpected(std::string(kInvalidCategory));
    HistoryStore& history = stores->history;
    HistoryList& list = list_of(history, *index);
    // Removing the folder before the insert makes a repeat a move to the front: adding B to A, B,
    // C gives B, A, C. The comparison is by exact text, so "/x" and "/x/" are two entries.
    std::erase_if(list, [&](const HistoryEntry& e) { return e.folder == *folder; });
    list.insert(list.begin(), HistoryEntry{*folder, std::nullopt});
    // With 100 other entries the insert makes 101 and the oldest falls off. Cutting before the
    // directory check bounds that check to 100 lookups, and the list can end up shorter than the
    // limit.
    if (list.size() > kHistoryLimit) list.resize(kHistoryLimit);
    // The new folder is checked like the others, so one that does not exist is dropped again while
    // the command still answers null.
    std::erase_if(list, [](const HistoryEntry& e) { return !is_existing_directory(e.folder); });
    (void)save_history_store(history);
    return nullptr;
}

dispatch::Answer clear_history(dispatch::CallContext& call) {
    auto category = call.text("category");
    if (!category) return std::unexpected(category.error());

    auto stores = open_stores(false);
    if (!stores) return std::unexpected(stores.error());
    auto index = category_index(*category);
    if (!index) return std::unexpected(std::string(kInvalidCategory));
    list_of(stores->history, *index).clear();
    map_of(stores->positions, *index).clear();
    (void)save_history_store(stores->history);
    (void)save_folder_positions(stores->positions);
    // The caches are not split by category, so clearing one category empties them for the other
    // two as well. The lock is still held here.
    clear_caches();
    return nullptr;
}

dispatch::Answer get_folder_position(dispatch::CallContext& call) {
    auto category = call.text("category");
    if (!category) return std::unexpected(category.error());
    auto folder = call.text("folder");
    if (!folder) return std::unexpected(folder.error());
    // The lock is taken inside folder_position, so this handler does not take it.
    return folder_position(*category, *folder);
}

dispatch::Answer store_folder_position(dispatch::CallContext& call) {
    auto category = call.text("category");
    if (!category) return std::unexpected(category.error());
    auto folder = call.text("folder");
    if (!folder) return std::unexpected(folder.error());
    auto filename = call.text("filename");
    if (!filename) return std::unexpected(filename.error());
    // Answered before the category is checked or a file is read, so an empty folder or file name
    // is no error even with an unknown category.
    if (folder->empty() || filename->empty()) return nullptr;

    auto stores = open_stores(true);
    if (!stores) return std::unexpected(stores.error());
    auto index = category_index(*category);
    if (!index) return std::unexpected(std::string(kInvalidCategory));
    // Replaces an earlier file name for the folder. The save that follows also carries whatever
    // the migration added, so `migrated` needs no separate check.
    map_of(stores->positions, *index)[*folder] = *filename;
    (void)save_folder_positions(stores->positions);
    return nullptr;
}

}  // namespace

std::expected<json::Value, std::string> folder_position(std::string_view category, const std::string& folder) {
    auto stores = open_stores(true);
    if (!stores) return std::unexpected(stores.error());
    auto index = category_index(category);
    if (!index) return std::unexpected(std::string(kInvalidCategory));
    const PositionMap& map = map_of(stores->positions, *index);
    json::Value answer = nullptr;
    if (auto it = map.find(folder); it != map.end()) answer = it->second;
    // Even this query can write, but only when the migration added something. An invalid category
    // has returned earlier without saving; the legacy names are then still in the history file for
    // the next call.
    if (stores->migrated) (void)save_folder_positions(stores->positions);
    return answer;
}

void register_history_commands(dispatch::CommandTable& table) {
    table.wire("get_history", get_history);
    table.wire("add_history", add_history);
    table.wire("clear_history", clear_history);
    table.wire("get_folder_position", get_folder_position);
    table.wire("set_folder_position", store_folder_position);
    // Runs the same handler as set_folder_position, so both commands need category, folder and
    // filename and write to the same map.
    table.wire("set_last_image", store_folder_position);
}

}  // namespace vistelo::history
