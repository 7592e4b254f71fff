#pragma once
// File-system helpers of the listings: paths are bytes, answers are text.
#include <dirent.h>
#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::scanner {

// The folder as given, "/" and the name; no "/" is added when the folder already ends in one.
std::string join_path(std::string_view folder, std::string_view name);

// Path bytes as the text answered to the page: invalid UTF-8 becomes U+FFFD.
std::string path_text(std::string_view path);

// Unicode lower case of the text form of `bytes` (invalid parts replaced by U+FFFD first).
std::string lower_text(std::string_view bytes);

// stat() following links; the errno on failure.
std::expected<struct stat, int> stat_follow(const std::string& path);

// stat() following links for many paths, most sharing a folder: the folder is opened once
// and each file looked up by its name alone, which saves the walk down the whole path.
class FolderStat {
public:
    FolderStat() = default;
    FolderStat(const FolderStat&) = delete;
    FolderStat& operator=(const FolderStat&) = delete;
    ~FolderStat();
    std::expected<struct stat, int> operator()(const std::string& path);

private:
    std::string folder_;
    int fd_ = -1;
};

// Whether the path, links followed, is a directory.
bool is_directory(const std::string& path);

// A folder listing without "." and "..". Entries arrive in the order the system gives them.
class DirReader {
public:
    struct Entry {
        std::string_view name;  // valid until the next call of next()
        unsigned char type;     // DT_* of the listing; DT_UNKNOWN when the system does not say
    };

    // The errno when the listing cannot be opened.
    static std::expected<DirReader, int> open(const std::string& path);

    DirReader(DirReader&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
    DirReader& operator=(DirReader&&) = delete;
    DirReader(const DirReader&) = delete;
    ~DirReader();

    // The next entry; none at the end or when the listing fails part-way.
    std::optional<Entry> next();

private:
    explicit DirReader(DIR* dir) : dir_(dir) {}
    DIR* dir_;
};

// The entry's own type, asking the file system when the listing did not say.
unsigned char entry_type(const std::string& path, unsigned char listed);

}  // namespace vistelo::scanner
