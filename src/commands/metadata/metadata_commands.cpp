/*
 * Wires two commands that take a path through one adapter, which reads the argument and answers
 * from the blocking pool.
 */
#include "src/commands/metadata/metadata_commands.hpp"

#include "src/commands/metadata/metadata.hpp"

namespace vistelo::metadata {
namespace {

using PathFn = std::expected<json::Value, std::string> (*)(const std::string&);

dispatch::Handler path_handler(PathFn fn) {
    return [fn](dispatch::CallContext& call) -> dispatch::Answer {
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        // The closure owns the path, so the work does not depend on this handler's locals.
        return call.answer_from_blocking_pool([fn, path = std::move(*path)] { return fn(path); });
    };
}

}  // namespace

void register_metadata_commands(dispatch::CommandTable& table) {
    table.wire("get_metadata", path_handler(&get_metadata));
    table.wire("get_file_identity", path_handler(&get_file_identity));
}

}  // namespace vistelo::metadata
