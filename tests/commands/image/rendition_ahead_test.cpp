/*
 * Tests a holder that makes one rendition before it is asked for and hands it out at most once.
 * Starting queues a job that the test runs by hand, which lets it look at the state before, during
 * and after the making. Taking then matches path, box and file state against what was started.
 */
#include "src/commands/image/rendition_ahead.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vistelo::image {
namespace {

namespace fs = std::filesystem;

// Renditions named after the box they were made for; jobs run when the test says.
struct Ahead {
    // The lambdas below capture this, so an Ahead must stay where it was built.
    std::vector<std::function<void()>> jobs;
    int made = 0;
    RenditionAhead ahead{[this](const std::string& path, std::uint32_t w, std::uint32_t h) {
        ++made;
        return Rendition{path + "@" + std::to_string(w) + "x" + std::to_string(h), "image/jpeg", {}};
    }};
    void start(const std::string& path, std::uint32_t w, std::uint32_t h) {
        ahead.start(path, w, h, [this](std::function<void()> job) { jobs.push_back(std::move(job)); });
    }
    // Runs the queued jobs in starting order on the calling thread.
    void run() {
        for (auto& job : jobs) job();
        jobs.clear();
    }
};

// A real file, so that a change to it can be noticed. The process id in the name keeps test
// processes running side by side apart.
struct File {
    fs::path path = fs::temp_directory_path() / ("vistelo-ahead-" + std::to_string(::getpid()) + ".jpg");
    File() { write("first"); }
    ~File() { fs::remove(path); }
    void write(const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
};

TEST(RenditionAhead, AnswersACoveredBoxOnceForTheSameUnchangedFile) {
    struct Case {
        const char* what;
        std::uint32_t w, h;
        bool other_path, changed, answered;
    };
    const Case cases[] = {
        {"the same box", 1280, 800, false, false, true},
        {"a smaller box", 975, 716, false, false, true},
        {"a wider box", 1600, 800, false, false, false},
        {"a taller box", 1280, 900, false, false, false},
        {"another file", 1280, 800, true, false, false},
        {"a file changed since", 1280, 800, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        File file;
        Ahead a;
        a.start(file.path.string(), 1280, 800);
        a.run();
        // The new text has 14 bytes against 5, so the size differs even if the clock has not moved
        // on.
        if (c.changed) file.write("second, longer");
        auto got = a.ahead.take(c.other_path ? file.path.string() + ".other" : file.path.string(), c.w, c.h);
        ASSERT_EQ(got.has_value(), c.answered);
        if (c.answered) {
            // The smaller 975x716 request also receives the 1280x800 rendition as it was made.
            // Covering means that neither side asked for exceeds the one made.
            EXPECT_EQ(got->bytes, file.path.string() + "@1280x800");
            EXPECT_FALSE(a.ahead.take(file.path.string(), c.w, c.h).has_value()) << "answered twice";
        }
        // A refused take does not make a rendition itself; the count stays at the one started.
        EXPECT_EQ(a.made, 1);
    }
}

TEST(RenditionAhead, TakeWaitsForTheRenditionBeingMade) {
    File file;
    Ahead a;
    a.start(file.path.string(), 800, 600);
    // Declared after file and a, so the future is destroyed first and the thread never outlives
    // what it refers to.
    auto taken = std::async(std::launch::async, [&] { return a.ahead.take(file.path.string(), 800, 600); });
    // Not made yet: the ask waits rather than answering nothing.
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    a.run();
    auto got = taken.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, file.path.string() + "@800x600");
}

TEST(RenditionAhead, ALaterStartReplacesTheEarlierOne) {
    File file;
    Ahead a;
    a.start(file.path.string() + ".old", 800, 600);
    a.start(file.path.string(), 800, 600);
    a.run();  // the first job finishes after the second start and is dropped
    // The replaced path is answered with nothing, and asking for it leaves the newer rendition in
    // place for the next take.
    EXPECT_FALSE(a.ahead.take(file.path.string() + ".old", 800, 600).has_value());
    auto got = a.ahead.take(file.path.string(), 800, 600);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, file.path.string() + "@800x600");
}

}  // namespace
}  // namespace vistelo::image
