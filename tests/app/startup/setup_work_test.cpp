/*
 * Checks which accepted legal revision lets auto-pin run, and how run_setup applies that gate
 * between reading the settings and starting auto-pin. The steps are lambdas that log their name
 * and keep a copy of the settings handed on, so one comparison shows both order and omissions.
 */
#include "src/app/setup_work.hpp"

#include <gtest/gtest.h>

namespace vistelo::setup_work {
namespace {

TEST(LegalGate, RevisionTable) {
    // The rows fit a byte-wise comparison with "2026-07-01", not a date parse: "2026-07" is a
    // shorter prefix and sorts lower, while "2026-7-1" passes because '7' beats '0' at the sixth
    // character. Leading blanks have to be trimmed, as a space sorts below '2'.
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"", false},
        {"   ", false},
        {"2026-06-30", false},
        {"2026-07", false},
        {"1.0", false},
        {"2026-07-01", true},
        {" \t2026-07-01\u3000", true},
        {"2026-07-01a", true},
        {"2027-01-01", true},
        {"2026-7-1", true},
        {"\xC3\xA9", true},  // bytes above ASCII sort high, not as negative chars
    };
    for (auto [revision, allowed] : cases) {
        EXPECT_EQ(legal_revision_allows_auto_pin(revision), allowed) << "'" << revision << "'";
    }
}

TEST(Setup, GateClearsBothFlagsBeforeAutoPinStartsAndStepsRunInOrder) {
    std::vector<std::string> calls;
    AutoPinSettings handed;
    Steps steps{
        .clean_cache = [&] { calls.push_back("clean"); },
        .read_settings =
            [&] {
                calls.push_back("read");
                return AutoPinSettings{"2026-06-30", true, true};
            },
        .start_auto_pin =
            [&](const AutoPinSettings& s) {
                calls.push_back("auto-pin");
                handed = s;
            },
        .handle_arguments = [&](std::span<const std::string>) { calls.push_back("args"); },
        .raise_main_window = [&] { calls.push_back("raise"); },
    };
    const std::vector<std::string> args = {"vistelo"};
    run_setup(steps, args);
    // Auto-pin is started even when the gate refuses the revision; it just receives cleared flags.
    EXPECT_EQ(calls, (std::vector<std::string>{"clean", "read", "auto-pin", "args"}));
    EXPECT_FALSE(handed.enabled);
    EXPECT_FALSE(handed.paused);

    // Without the argument handler only the main window is raised; an accepted revision
    // hands the saved flags on unchanged.
    calls.clear();
    // This replacement logs nothing, so "read" is absent from the second list although the
    // settings are still read.
    steps.read_settings = [] { return AutoPinSettings{"2026-07-01", true, true}; };
    steps.handle_arguments = nullptr;
    run_setup(steps, args);
    EXPECT_EQ(calls, (std::vector<std::string>{"clean", "auto-pin", "raise"}));
    EXPECT_TRUE(handed.enabled);
    EXPECT_TRUE(handed.paused);
}

}  // namespace
}  // namespace vistelo::setup_work
