#include "src/lib/register_commands.hpp"

#include "src/commands/history/history_commands.hpp"
#include "src/commands/state/state_commands.hpp"

namespace vistelo::lib {

// One line per command area.
void register_all_commands(CommandTable& table) {
    state::register_state_commands(table);
    history::register_history_commands(table);
}

}  // namespace vistelo::lib
