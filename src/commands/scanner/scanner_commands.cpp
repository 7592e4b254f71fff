/*
 * Binds command names to the folder functions. Each handler reads its arguments in turn and
 * returns the first error, so no scan starts with an argument missing or unreadable. The scans are
 * handed to blocking workers, while the parent lookup is pure text work and is answered directly.
 */
#include "src/commands/scanner/scanner_commands.hpp"

#include "src/commands/scanner/compare_walk.hpp"
#include "src/commands/scanner/folder_listing.hpp"
#include "src/commands/scanner/folder_tree.hpp"

namespace vistelo::scanner {

void register_scanner_commands(dispatch::CommandTable& table) {
    table.wire("scan_folder", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto folder = call.text("folder");
        if (!folder) return std::unexpected(folder.error());
        auto sort = call.text("sortMode");
        if (!sort) return std::unexpected(sort.error());
        // The closure owns both strings by move, so it does not depend on this handler's locals.
        return call.answer_from_blocking_pool(
            [folder = std::move(*folder), sort = std::move(*sort)] { return scan_folder_json(folder, sort); });
    });
    table.wire("scan_compare_folder", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto folder = call.text("folder");
        if (!folder) return std::unexpected(folder.error());
        auto sort = call.text("sortMode");
        if (!sort) return std::unexpected(sort.error());
        auto recursive = call.boolean("recursive");
        if (!recursive) return std::unexpected(recursive.error());
        auto limit = call.optional_usize("limit");
        if (!limit) return std::unexpected(limit.error());
        // Captures by reference, so the arguments must stay alive until the closure has finished;
        // this relies on run_blocking waiting for it.
        return call.runtime().run_blocking([&] {
            return to_json(scan_compare_folder(*folder, *sort, *recursive, *limit));
        });
    });
    table.wire("scan_tree_children", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto folder = call.text("folder");
        if (!folder) return std::unexpected(folder.error());
        return call.answer_from_blocking_pool([folder = std::move(*folder)] { return scan_tree_children_json(folder); });
    });
    table.wire("get_parent_folder", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto folder = call.text("folder");
        if (!folder) return std::unexpected(folder.error());
        auto parent = get_parent_folder(*folder);
        // No parent is answered as null, while a single relative name gives the empty text, so the
        // two cases stay distinguishable.
        return parent ? json::Value(std::move(*parent)) : json::Value();
    });
}

}  // namespace vistelo::scanner
