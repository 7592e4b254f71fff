#pragma once
// The one lane every thumbnail ask of the process goes through: at most `runners` builds at
// once on the blocking pool, the newest ask first, so the rows a window shows now never wait
// behind asks made for rows it showed before; at most `capacity` asks wait, and beyond that
// the oldest waiting one is answered with kThumbnailSupersededText at once.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "src/dispatch/command_table.hpp"

namespace vistelo::image {

inline constexpr std::string_view kThumbnailSupersededText = "thumbnail request superseded by newer requests";

// Held by shared_ptr: a runner keeps the lane alive until it has drained.
class ThumbnailLane : public std::enable_shared_from_this<ThumbnailLane> {
public:
    static constexpr std::size_t kRunners = 4;
    static constexpr std::size_t kCapacity = 64;

    explicit ThumbnailLane(std::size_t runners = kRunners, std::size_t capacity = kCapacity)
        : runners_(runners ? runners : 1), capacity_(capacity ? capacity : 1) {}

    // Queues `work` as the newest ask and returns at once; `responder` gets its answer.
    void submit(dispatch::Runtime& runtime, std::function<dispatch::Answer()> work, dispatch::Responder responder);

private:
    struct Job {
        std::function<dispatch::Answer()> work;
        dispatch::Responder responder;
    };
    void drain();

    const std::size_t runners_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<Job> waiting_;  // newest at the front
    std::size_t running_ = 0;
};

}  // namespace vistelo::image
