/*
 * Runs the start steps in a fixed order: clean-up, settings, the legal gate, auto-pin, then
 * arguments or the main window.
 */
#include "src/app/setup_work.hpp"

#include "common/text/text.hpp"

namespace vistelo::setup_work {

bool legal_revision_allows_auto_pin(std::string_view accepted_revision) {
    // An equal revision passes: "2026-07-01" is accepted, while "2026-06-30" fails at the 6
    // against 7.
    std::string_view trimmed = text::trim_unicode_white_space(accepted_revision);
    // char_traits<char> compares as unsigned char, which is the byte order wanted here.
    return !trimmed.empty() && trimmed >= kMinAcceptedLegalRevision;
}

void run_setup(const Steps& steps, std::span<const std::string> args) {
    if (steps.clean_cache) steps.clean_cache();
    AutoPinSettings settings;
    if (steps.read_settings) settings = steps.read_settings();
    if (!legal_revision_allows_auto_pin(settings.accepted_legal_revision)) {
        // Only this local copy changes, and start_auto_pin, if supplied, still runs with auto-pin
        // off.
        settings.enabled = false;
        settings.paused = false;
    }
    if (steps.start_auto_pin) steps.start_auto_pin(settings);
    if (steps.handle_arguments) {
        steps.handle_arguments(args);
    } else if (steps.raise_main_window) {
        steps.raise_main_window();
    }
}

}  // namespace vistelo::setup_work
