#include "src/commands/history/history_commands.hpp"

namespace vistelo::history {

void register_history_commands(lib::CommandTable&) {}

}  // namespace vistelo::history
