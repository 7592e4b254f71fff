#pragma once
// "prepare_compare_pair" and "cancel_compare_job", served by the shared CompareEngine.
#include <memory>

#include "src/dispatch/command_table.hpp"
#include "src/dispatch/state_registry.hpp"

namespace vistelo::compare_pipeline {

// Registers the process's one CompareEngine with the shared states.
void manage_compare_engine(dispatch::StateRegistry& states);

void register_compare_commands(dispatch::CommandTable& table);

}  // namespace vistelo::compare_pipeline
