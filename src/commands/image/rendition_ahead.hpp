#pragma once
// The picture named at start, reduced while the web view starts: the page's first ask for it
// then finds it made instead of waiting for the decode.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "src/commands/image/rendition.hpp"

namespace vistelo::image {

class RenditionAhead {
  public:
    using Make = std::function<Rendition(const std::string& path, std::uint32_t width, std::uint32_t height)>;
    using Spawn = std::function<void(std::function<void()>)>;

    explicit RenditionAhead(Make make);

    // Starts making `path` (a real path, as the asset scheme resolves it) for a box of
    // width x height device pixels on `spawn`; what was made before is dropped.
    void start(const std::string& path, std::uint32_t width, std::uint32_t height, const Spawn& spawn);

    // What was made ahead for `path`, when its box covers width x height and the file has not
    // changed since; waits while it is still being made. Each start is answered once.
    std::optional<Rendition> take(const std::string& path, std::uint32_t width, std::uint32_t height);

  private:
    struct Stamp {
        long long size = -1, modified_ns = -1;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp_of(const std::string& path);

    Make make_;
    std::mutex mu_;
    std::condition_variable made_;
    std::uint64_t started_ = 0;  // which start the slot holds
    std::string path_;
    std::uint32_t width_ = 0, height_ = 0;
    Stamp stamp_;
    std::optional<Rendition> done_;
    bool busy_ = false;
};

}  // namespace vistelo::image
