/*
 * Keeps a bounded newest-first queue and a runner count under one mutex: a submit adds its job and
 * starts a runner on the blocking pool if fewer than the limit are running, and a runner takes
 * jobs until the queue is empty.
 */
#include "src/commands/image/thumbnail_lane.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vistelo::image {

void ThumbnailLane::submit(dispatch::Runtime& runtime, std::function<dispatch::Answer()> work, dispatch::Responder responder) {
    std::optional<Job> dropped;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_front(Job{std::move(work), std::move(responder)});
        if (waiting_.size() > capacity_) {
            dropped.emplace(std::move(waiting_.back()));
            waiting_.pop_back();
        }
        if (running_ < runners_) {
            ++running_;
            start = true;
        }
    }
    // Done after the lock is released, so answering a dropped ask does not hold up other submits
    // or runners.
    if (dropped) dropped->responder.reject(std::string(kThumbnailSupersededText));
    if (start) runtime.spawn_blocking([self = shared_from_this()] { self->drain(); });
}

// One runner: takes the newest waiting ask until none is left.
void ThumbnailLane::drain() {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            // The empty check and the decrement share one lock hold: a submit that comes later
            // sees the lower count and starts a runner, so its job is not stranded.
            if (waiting_.empty()) {
                --running_;
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        job.responder.answer(dispatch::guarded_answer(job.work));
    }
}

}  // namespace vistelo::image
