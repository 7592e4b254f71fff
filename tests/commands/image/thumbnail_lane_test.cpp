/*
 * Checks the order, capacity and runner limit of a ThumbnailLane by feeding it numbered jobs that
 * can be held open. Asks submits a job, notes its number when it starts and keeps one future per
 * submission, so a test can see both which jobs ran and what each was answered. A test holds the
 * runners on a shared gate, lets further jobs queue up, and opens the gate before it reads the
 * held answers.
 */
#include "src/commands/image/thumbnail_lane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vistelo::image {
namespace {

using dispatch::Answer;

// Asks named by number; each records when it runs and can be held until released.
struct Asks {
    dispatch::Runtime runtime{dispatch::RuntimeOptions{1, 4}};
    std::mutex mutex;
    std::condition_variable started;
    std::vector<int> ran;
    std::vector<std::future<Answer>> answers;

    // Answers are indexed by order of submission, not by n: in the second test job -1 is answer 3.
    // A negative n makes the job throw; an empty gate lets it run straight through.
    void submit(ThumbnailLane& lane, int n, std::shared_future<void> gate = {}) {
        // A promise is move-only, so sharing it keeps the callback copyable. Answering twice would
        // make set_value throw.
        auto promise = std::make_shared<std::promise<Answer>>();
        answers.push_back(promise->get_future());
        lane.submit(runtime, [this, n, gate]() -> Answer {
            {
                // The lock must end before the gate wait, or wait_started and the other jobs would
                // block on a held one.
                std::lock_guard lock(mutex);
                ran.push_back(n);
            }
            started.notify_all();
            if (gate.valid()) gate.wait();
            if (n < 0) throw std::runtime_error("broken file");
            return json::Value(n);
        }, dispatch::Responder([promise](Answer a) { promise->set_value(std::move(a)); }));
    }

    // Waits until `count` asks have started.
    bool wait_started(std::size_t count) {
        std::unique_lock lock(mutex);
        return started.wait_for(lock, std::chrono::seconds(30), [&] { return ran.size() >= count; });
    }

    Answer answer(std::size_t i) {
        EXPECT_EQ(answers[i].wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
        return answers[i].get();
    }
};

TEST(ThumbnailLane, RunsTheNewestAskFirstAndDropsTheOldestBeyondItsCapacity) {
    Asks asks;
    auto lane = std::make_shared<ThumbnailLane>(1, 2);
    std::promise<void> release;
    auto gate = release.get_future().share();
    asks.submit(*lane, 0, gate);
    // Held: the first ask occupies the one runner, so the next ones wait.
    ASSERT_TRUE(asks.wait_started(1));
    for (int n : {1, 2, 3}) asks.submit(*lane, n);
    // Capacity 2: ask 1, the oldest waiting, is answered at once.
    EXPECT_EQ(asks.answer(1), Answer(std::unexpected(std::string(kThumbnailSupersededText))));
    release.set_value();
    EXPECT_EQ(asks.answer(0), Answer(json::Value(0)));
    EXPECT_EQ(asks.answer(3), Answer(json::Value(3)));
    EXPECT_EQ(asks.answer(2), Answer(json::Value(2)));
    std::lock_guard lock(asks.mutex);
    // Job 0 was already running; of 2 and 3 still waiting the newer goes first, and the dropped 1
    // never ran.
    EXPECT_EQ(asks.ran, (std::vector<int>{0, 3, 2}));
}

TEST(ThumbnailLane, NeverRunsMoreThanItsRunnersAndAnswersAFailedBuildOnce) {
    Asks asks;
    auto lane = std::make_shared<ThumbnailLane>(2, 64);
    std::promise<void> release;
    auto gate = release.get_future().share();
    for (int n : {10, 11, 12, -1}) asks.submit(*lane, n, gate);
    ASSERT_TRUE(asks.wait_started(2));
    // Two runners held, though the pool has four threads: the others wait.
    EXPECT_EQ(asks.answers[2].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        std::lock_guard lock(asks.mutex);
        EXPECT_EQ(asks.ran.size(), 2u);
    }
    release.set_value();
    // The job's exception text is appended to the lane's fixed failure text.
    EXPECT_EQ(asks.answer(3), Answer(std::unexpected(std::string(dispatch::kHandlerFailedText) + "broken file")));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(asks.answer(i).has_value());
}

}  // namespace
}  // namespace vistelo::image
