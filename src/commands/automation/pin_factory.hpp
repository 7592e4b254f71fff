#pragma once
// The automation dispatch's road to real pins: image and clipboard pin requests become pin
// windows made by the pin area, with its size, place and session rules.
#include "src/commands/automation/direct_actions.hpp"
#include "src/dispatch/state_registry.hpp"

namespace vistelo::automation {

class CorePinWindowFactory final : public PinWindowFactory {
public:
    std::expected<std::optional<std::string>, std::string> create_pin_window(dispatch::App& app,
                                                                             const PinRequest& request) override;
};

// Registers CorePinWindowFactory as the PinWindowFactory.
void manage_pin_window_factory(dispatch::StateRegistry& states);

}  // namespace vistelo::automation
