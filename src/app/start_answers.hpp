#pragma once
// The main page's first questions answered before it asks: the settings record; for a single
// picture named at start, its classification, its folder's listing and its identity; for a
// single folder, its classification, listing, remembered file and the thumbnails of the rows
// the window shows first; for the one show request waiting for the page, what carrying it out
// asks first.
// The page's first load carries them (see GtkShellConfig::main_page_data), so its start waits
// on no round trip for them; each answer is what the command would answer to the same call.
// A folder's listing is only named there and held here: the page asks for it as it starts.
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/automation/request.hpp"
#include "common/json/json.hpp"

namespace vistelo::app {

// The folder of a picture named at start, when it has more entries than this, is listed when
// the page asks, not carried in its first load, whose bytes and wait would grow with it.
inline constexpr std::size_t kMaxCarriedFolderEntries = 2000;
// A folder opened at start with more entries than this is listed when the page asks: up to it,
// its listing is made while the web view starts (about 150 ms for 10,000 entries), and held.
inline constexpr std::size_t kMaxHeldFolderEntries = 10000;

// Browse's list: every row is this tall in CSS pixels and shows a thumbnail of this size.
inline constexpr std::size_t kListRowHeight = 72;
inline constexpr std::uint32_t kListThumbnailSize = 144;

// An answer made ahead and kept by the core until the page asks for it.
struct HeldAnswer {
    std::string cmd;
    json::Value args;
    json::Value value;
};

// `page`: {"answers": [{"cmd", "args", "value"} or {"cmd", "args", "held": true}...], "picture":
// path or null, "folder": path or null, "request": whether any are for `request`}, as
// compact JSON; `held`: the value of the answer named held. `queued` is the
// external-open batch waiting for the page; only a batch of one picture or one folder gets more
// than the settings record. Without a batch, `request` is the show request waiting for the page,
// if it is the only one. `list_rows` is how many of Browse's rows the window shows at most.
struct MadeStartAnswers {
    std::string page;
    std::optional<HeldAnswer> held;
};
MadeStartAnswers make_start_answers(const std::vector<std::string>& queued, std::size_t list_rows = 0,
                                    const std::optional<automation::ShowRequest>& request = std::nullopt);

// The rows [first, last) that show first when row `current` of `count` is selected in a list
// showing at most `rows`: the top of the list, or the rows above the selection when it lies
// below them (the list scrolls it into view at its bottom edge).
std::pair<std::size_t, std::size_t> first_screen_rows(std::size_t count, std::size_t current, std::size_t rows);

// The answers made on a worker while the web view starts; taken once.
class StartAnswers {
  public:
    using Spawn = std::function<void(std::function<void()>)>;
    void start(std::vector<std::string> queued, std::optional<automation::ShowRequest> request,
               std::size_t list_rows, const Spawn& spawn);
    // The answers, waiting up to `wait` while they are being made; nothing when not started,
    // taken already or still not made.
    std::optional<std::string> take(std::chrono::milliseconds wait);
    // The held answer when the call is its own, once; the first ask of its command takes it
    // either way, so a later ask is answered afresh.
    std::optional<json::Value> take_held(std::string_view cmd, const json::Value& args);

  private:
    std::mutex mu_;
    std::condition_variable made_;
    bool started_ = false;
    std::optional<std::string> done_;
    std::optional<HeldAnswer> held_;
};

}  // namespace vistelo::app
