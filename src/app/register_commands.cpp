/*
 * Hands one command table to the register function of each area listed, in order, so that they
 * share it. The calls pass nothing else between them, and no result is looked at here. The
 * exit-check command is not in this list: register_exit_check_command takes the table separately.
 */
#include "src/app/register_commands.hpp"

#include "src/commands/agent_integration/agent_commands.hpp"
#include "src/commands/automation/automation_commands.hpp"
#include "src/commands/clipboard_auto_pin/commands.hpp"
#include "src/commands/compare_pipeline/compare_commands.hpp"
#include "src/commands/external_input/external_input_commands.hpp"
#include "src/commands/history/history_commands.hpp"
#include "src/commands/image/image_commands.hpp"
#include "src/commands/image/transform.hpp"
#include "src/commands/metadata/metadata_commands.hpp"
#include "src/commands/multi_image/multi_image.hpp"
#include "src/commands/pin/pin_commands.hpp"
#include "src/commands/scanner/scanner_commands.hpp"
#include "src/commands/security_scope/security_scope_commands.hpp"
#include "src/commands/state/state_commands.hpp"
#include "src/commands/update/update_commands.hpp"

namespace vistelo::app {

// One line per command area.
void register_all_commands(dispatch::CommandTable& table) {
    // An exception from one call would leave the areas after it unregistered.
    state::register_state_commands(table);
    history::register_history_commands(table);
    scanner::register_scanner_commands(table);
    external_input::register_external_input_commands(table);
    security_scope::register_security_scope_commands(table);
    multi_image::register_multi_image_commands(table);
    image::register_image_commands(table);
    metadata::register_metadata_commands(table);
    // Second call into the image namespace: the transform commands have their own header and
    // register function, so they need this line besides register_image_commands.
    image::register_transform_commands(table);
    compare_pipeline::register_compare_commands(table);
    update::register_update_commands(table);
    automation::register_automation_commands(table);
    agent_integration::register_agent_integration_commands(table);
    pin::register_pin_commands(table);
    clipboard_auto_pin::register_clipboard_auto_pin_commands(table);
}

}  // namespace vistelo::app
