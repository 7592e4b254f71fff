/*
 * Binds three command names to handlers that pass their work to the runtime's run_blocking and
 * return its result as the answer. The handlers with arguments check those first, so an argument
 * error is answered before any work starts.
 */
#include "src/commands/external_input/external_input_commands.hpp"

#include "src/commands/external_input/clipboard_png.hpp"
#include "src/commands/external_input/external_input.hpp"

namespace vistelo::external_input {

void register_external_input_commands(dispatch::CommandTable& table) {
    table.wire("classify_external_paths", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto paths = call.text_list("paths");
        if (!paths) return std::unexpected(paths.error());
        // The lambda borrows locals of this handler by reference, so it must have finished before
        // the handler returns. The other two handlers depend on this too.
        return call.runtime().run_blocking([&] { return to_json(classify_external_paths(*paths)); });
    });
    table.wire("list_images_in_folders", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto folders = call.text_list("folders");
        if (!folders) return std::unexpected(folders.error());
        auto limit = call.usize("limit");
        if (!limit) return std::unexpected(limit.error());
        return call.runtime().run_blocking([&] { return list_images_in_folders_json(*folders, *limit); });
    });
    table.wire("save_clipboard_image_to_temp", [](dispatch::CallContext& call) -> dispatch::Answer {
        shell::Shell& shell = call.shell();
        return call.runtime().run_blocking([&] { return save_clipboard_image_to_temp(shell); });
    });
}

}  // namespace vistelo::external_input
