#pragma once
// "prepare_compare_pair" and "cancel_compare_job", served by the shared CompareEngine.
#include <memory>

#include "src/lib/command_table.hpp"
#include "src/lib/state_registry.hpp"

namespace vistelo::compare_pipeline {

// Registers the process's one CompareEngine with the shared states.
void manage_compare_engine(lib::StateRegistry& states);

void register_compare_commands(lib::CommandTable& table);

}  // namespace vistelo::compare_pipeline
