#pragma once
// The work done once at start, on the main thread, after the main window exists.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/clipboard_auto_pin/auto_pin_settings.hpp"

namespace vistelo::setup_work {

inline constexpr std::string_view kMinAcceptedLegalRevision = "2026-07-01";

// True when the accepted revision, trimmed of Unicode white space, is not empty and not
// lower than the minimum in byte order. Otherwise auto-pin stays off for this run.
bool legal_revision_allows_auto_pin(std::string_view accepted_revision);

using AutoPinSettings = clipboard_auto_pin::AutoPinSettings;

// The steps, each supplied by its own subsystem; a step left empty is skipped. None of them
// reports failure: the setup always succeeds.
struct Steps {
    std::function<void()> clean_cache;
    // Reads state.json; the gate is applied to the copy before it is handed on.
    std::function<AutoPinSettings()> read_settings;
    std::function<void(const AutoPinSettings&)> start_auto_pin;
    // Handles the arguments; absent until automation is wired, then only the main window
    // is raised.
    std::function<void(std::span<const std::string> args)> handle_arguments;
    std::function<void()> raise_main_window;
};

void run_setup(const Steps& steps, std::span<const std::string> args);

}  // namespace vistelo::setup_work
