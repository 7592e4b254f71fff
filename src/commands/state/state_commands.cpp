#include "src/commands/state/state_commands.hpp"

namespace vistelo::state {

void register_state_commands(lib::CommandTable&) {}

}  // namespace vistelo::state
