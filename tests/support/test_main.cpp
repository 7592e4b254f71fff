// Every test program runs inside its own temporary HOME, XDG folders and cache root,
// so no test can touch the user's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vistelo-home-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 2;
    const std::filesystem::path root = pattern;
    const auto set = [&](const char* name, const char* sub) {
        const auto dir = root / sub;
        std::filesystem::create_directories(dir);
        ::setenv(name, dir.c_str(), 1);
    };
    set("HOME", "home");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_RUNTIME_DIR", "runtime");
    set("VISTELO_CACHE_DIR", "cache");
    set("TMPDIR", "tmp");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
