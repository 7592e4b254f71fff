#pragma once
// The main page's first questions answered before it asks: the settings record and, for a
// single picture named at start, its classification, its folder's listing and its identity.
// The page's first load carries them (see GtkShellConfig::main_page_data), so its start waits
// on no round trip for them; each answer is what the command would answer to the same call.
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistelo::app {

// A folder with more entries than this is listed when the page asks, not carried in its first
// load: the listing's cost would hold the page's load, which waits for these answers.
inline constexpr std::size_t kMaxCarriedFolderEntries = 2000;

// {"answers": [{"cmd", "args", "value"}...], "picture": path or null}, as compact JSON.
// `queued` is the external-open batch waiting for the page; only a batch of one picture gets
// more than the settings record.
std::string make_start_answers(const std::vector<std::string>& queued);

// The answers made on a worker while the web view starts; taken once.
class StartAnswers {
  public:
    using Spawn = std::function<void(std::function<void()>)>;
    void start(std::vector<std::string> queued, const Spawn& spawn);
    // The answers, waiting up to `wait` while they are being made; nothing when not started,
    // taken already or still not made.
    std::optional<std::string> take(std::chrono::milliseconds wait);

  private:
    std::mutex mu_;
    std::condition_variable made_;
    bool started_ = false;
    std::optional<std::string> done_;
};

}  // namespace vistelo::app
