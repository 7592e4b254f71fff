/*
 * Exposes loading and saving of the settings record as two commands. Both take the state-file lock
 * around their file access and turn a failed lock into an error answer.
 */
#include "src/commands/state/state_commands.hpp"

#include "src/commands/state/app_state.hpp"

namespace vistelo::state {

namespace {

dispatch::Answer load_app_state(dispatch::CallContext&) {
    AppState state;
    {
        // The inner scope releases the lock before the JSON is built, which needs only the local
        // copy.
        auto guard = dispatch::lock(state_file_lock());
        if (!guard) return std::unexpected(guard.error());
        state = read_app_state();
    }
    return app_state_to_json(state);
}

dispatch::Answer save_app_state(dispatch::CallContext& call) {
    // Decoded before the lock is taken: a bad argument touches no file.
    auto state = call.record<AppState>("state", decode_app_state_value);
    if (!state) return std::unexpected(state.error());
    auto guard = dispatch::lock(state_file_lock());
    if (!guard) return std::unexpected(guard.error());
    // Replaces the whole record: keys absent from the argument are written with their defaults,
    // not with the stored values.
    if (auto written = write_app_state(*state); !written) return std::unexpected(written.error());
    return nullptr;
}

}  // namespace

void register_state_commands(dispatch::CommandTable& table) {
    table.wire("load_app_state", load_app_state);
    table.wire("save_app_state", save_app_state);
}

}  // namespace vistelo::state
