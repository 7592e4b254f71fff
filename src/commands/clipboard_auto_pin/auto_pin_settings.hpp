#pragma once
// The stored auto-pin settings that start-up hands to the controller, after the legal gate.
#include <string>

namespace vistelo::clipboard_auto_pin {

struct AutoPinSettings {
    std::string accepted_legal_revision;
    bool enabled = false;
    bool paused = false;
};

}  // namespace vistelo::clipboard_auto_pin
