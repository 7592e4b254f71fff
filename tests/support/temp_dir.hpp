#pragma once
// Test helpers: a temporary folder removed on destruction, and whole-file I/O.
#include <filesystem>
#include <string>
#include <string_view>

namespace vistelo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// Root of the source tree, for fixtures checked into tests/fixtures.
std::filesystem::path source_dir();

}  // namespace vistelo::testing
