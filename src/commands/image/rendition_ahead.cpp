/*
 * Builds one picture in the background and hands it to the first matching request. There is a
 * single slot: start fills in its path, box and file stamp and runs the build through the caller's
 * spawn, and take waits for that build and empties the slot. A ticket number ties each build to
 * its start, so a superseded build cannot store its result.
 */
#include "src/commands/image/rendition_ahead.hpp"

#include <sys/stat.h>

#include <utility>

namespace vistelo::image {

RenditionAhead::RenditionAhead(Make make) : make_(std::move(make)) {}

RenditionAhead::Stamp RenditionAhead::stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

void RenditionAhead::start(const std::string& path, std::uint32_t width, std::uint32_t height,
                           const Spawn& spawn) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mu_);
        ticket = ++started_;
        path_ = path;
        width_ = width;
        height_ = height;
        // Stamped before the build reads the file, so a change during the build also makes take
        // refuse the result.
        stamp_ = stamp_of(path);
        done_.reset();
        busy_ = true;
    }
    // The job captures this, so the object must outlive every spawned job.
    spawn([this, ticket, path, width, height] {
        Rendition made = make_(path, width, height);
        std::lock_guard lock(mu_);
        if (ticket != started_) return;  // a later start took the slot
        done_ = std::move(made);
        busy_ = false;
        made_.notify_all();
    });
}

std::optional<Rendition> RenditionAhead::take(const std::string& path, std::uint32_t width, std::uint32_t height) {
    std::unique_lock lock(mu_);
    if (path_.empty() || path != path_ || width > width_ || height > height_) return std::nullopt;
    const std::uint64_t ticket = started_;
    made_.wait(lock, [&] { return !busy_ || ticket != started_; });
    if (ticket != started_ || !done_ || stamp_of(path) != stamp_) return std::nullopt;
    std::optional<Rendition> out = std::move(done_);
    done_.reset();
    path_.clear();
    return out;
}

}  // namespace vistelo::image
