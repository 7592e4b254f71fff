/*
 * Checks how URLs are handed to the desktop's opener and which ones are accepted. The fixture puts
 * a script first on PATH that records its arguments in a file, launch_url_opener starts it, and
 * received polls for that file. The remaining tests need no fixture: one names a program that does
 * not exist, the other only normalises or refuses URLs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "src/net/outside_links.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::net {
namespace {

namespace fs = std::filesystem;

// A fake `xdg-open` first on PATH: the real opener is never started by a test.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        old_path = path ? path : "";
        fs::create_directories(dir / "bin");
        // Writes the argument count and the first argument as "count|argument". The rename comes
        // last because received waits only for the .out file to exist, and must not read it half
        // written.
        testing::write_file(dir / "bin" / "xdg-open",
                            "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
        chmod((dir / "bin" / "xdg-open").c_str(), 0755);
        // The old PATH stays behind the fake directory because the script itself needs to find mv.
        setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

    // What the fake received, once it has written it (bounded poll, not a sleep for a result).
    std::string received() {
        auto out = dir / "bin" / "xdg-open.out";
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < end && !fs::exists(out);)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A timeout yields this marker, so the test fails on a readable mismatch.
        return fs::exists(out) ? testing::read_file(out) : "(not started)";
    }

    testing::TempDir dir;
    std::string old_path;
};

TEST_F(FakeOpener, TheOpenerGetsTheUrlAsOneArgumentWithoutAShell) {
    // A shell would act on the ;, $(...), & and quotes. The leading "1|" in the result shows the
    // URL was not split.
    const std::string url = "https://example.com/a;b$(touch%20x)?q='1'&r=\"2\"";
    ASSERT_TRUE(launch_url_opener(url).has_value());
    EXPECT_EQ(received(), "1|" + url + "\n");
}

TEST(OutsideLinks, AProgramThatCannotStartIsReportedWithTheSystemText) {
    auto r = launch_url_opener("https://example.com/", "vistelo-no-such-opener");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Failed to open URL: No such file or directory");
}

TEST(OutsideLinks, OnlyHttpAndHttpsLeaveInTheirNormalisedForm) {
    // The no-break space and newline are trimmed, the host is lowercased and the empty path
    // becomes "/".
    EXPECT_EQ(outside_url("\u00a0https://Example.COM\n"), "https://example.com/");
    EXPECT_EQ(outside_url("ftp://example.com/").error(), "Only http and https URLs can be opened");
    EXPECT_EQ(outside_url("  ").error(), "Invalid URL");
}

}  // namespace
}  // namespace vistelo::net
