#include "src/app/start_answers.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/json/json.hpp"
#include "src/commands/external_input/external_input.hpp"
#include "src/commands/history/history_commands.hpp"
#include "src/commands/image/thumbnail.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/commands/scanner/folder_listing.hpp"
#include "src/commands/scanner/fs.hpp"
#include "src/commands/state/app_state.hpp"
#include "src/dispatch/poison_lock.hpp"

namespace vistelo::app {

namespace {

void add_answer(json::Value& answers, std::string_view cmd, json::Value args, json::Value value) {
    json::Value answer = json::Value::object();
    answer.add("cmd", std::string(cmd));
    answer.add("args", std::move(args));
    answer.add("value", std::move(value));
    answers.push(std::move(answer));
}

// True when `folder` holds at most `bound` entries; counting stops past it.
bool small_folder(const std::string& folder, std::size_t bound) {
    std::error_code ec;
    std::size_t entries = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (++entries > bound) return false;
    }
    return !ec;
}

// The folder the page opens for a picture: the text before its last "/".
std::optional<std::string> folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The sort order a page starts with.
constexpr std::string_view kStartSort = "natural";

json::Value one_arg(std::string_view key, json::Value value) {
    json::Value args = json::Value::object();
    args.add(std::string(key), std::move(value));
    return args;
}

void add_classification(json::Value& answers, const std::string& path,
                        const external_input::ClassifiedPaths& classified) {
    json::Value paths = json::Value::array();
    paths.push(path);
    add_answer(answers, "classify_external_paths", one_arg("paths", std::move(paths)), external_input::to_json(classified));
}

void add_identity(json::Value& answers, const std::string& path) {
    if (auto identity = metadata::get_file_identity(path)) {
        add_answer(answers, "get_file_identity", one_arg("path", path), std::move(*identity));
    }
}

json::Value listing_args(const std::string& folder) {
    json::Value scan = json::Value::object();
    scan.add("folder", folder);
    scan.add("sortMode", std::string(kStartSort));
    return scan;
}

std::vector<scanner::ImageEntry> add_listing(json::Value& answers, const std::string& folder) {
    std::vector<scanner::ImageEntry> listed;
    add_answer(answers, "scan_folder", listing_args(folder), scanner::scan_folder_json(folder, kStartSort, &listed));
    return listed;
}

// A folder's listing named in the answers and held for the page's first ask: carried in the
// page's first load, its bytes would hold the load back more than that ask takes.
std::vector<scanner::ImageEntry> hold_listing(json::Value& answers, std::optional<HeldAnswer>& held,
                                              const std::string& folder) {
    std::vector<scanner::ImageEntry> listed;
    held = HeldAnswer{"scan_folder", listing_args(folder), scanner::scan_folder_json(folder, kStartSort, &listed)};
    json::Value answer = json::Value::object();
    answer.add("cmd", held->cmd);
    answer.add("args", held->args);
    answer.add("held", true);
    answers.push(std::move(answer));
    return listed;
}

// The thumbnails of `paths`, by the form the cache setting picks, built side by side; a
// thumbnail that fails is left for the page to ask.
void add_thumbnails(json::Value& answers, const std::vector<std::string>& paths, bool cached) {
    std::vector<std::expected<std::string, std::string>> made(paths.size(), std::unexpected(std::string()));
    std::atomic<std::size_t> next{0};
    {
        const std::size_t threads = std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::jthread> builders;
        for (std::size_t t = 0; t < threads; ++t) {
            builders.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
                    made[i] = cached ? image::get_thumbnail_path(paths[i], kListThumbnailSize)
                                     : image::get_thumbnail_data_url(paths[i], kListThumbnailSize);
                }
            });
        }
    }
    const std::string cmd = cached ? "get_thumbnail_path" : "get_thumbnail_data_url";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!made[i]) continue;
        json::Value args = one_arg("path", paths[i]);
        args.add("size", json::Value(static_cast<std::uint64_t>(kListThumbnailSize)));
        add_answer(answers, cmd, std::move(args), json::Value(std::move(*made[i])));
    }
}

// What Browse asks on opening a folder at start: its listing, its remembered file, that file's
// identity and the thumbnails of the rows that show first; or, when `preferred` names a file to
// select, the listing and that file's identity alone, as the list is then closed.
void add_folder_answers(json::Value& answers, std::optional<HeldAnswer>& held, const std::string& folder,
                        std::size_t list_rows, bool cached, const std::optional<std::string>& preferred = std::nullopt) {
    const auto entries = hold_listing(answers, held, folder);
    // The page selects the file named to select, else the remembered file by name, else the first.
    std::size_t current = 0;
    auto select = [&](auto&& matches) {
        auto it = std::find_if(entries.begin(), entries.end(), matches);
        if (it != entries.end()) current = static_cast<std::size_t>(it - entries.begin());
    };
    if (preferred) {
        select([&](const scanner::ImageEntry& e) { return e.path == *preferred; });
    } else {
        json::Value args = one_arg("category", std::string("single"));
        args.add("folder", folder);
        auto position = history::folder_position("single", folder);
        if (!position) return;
        if (position->is_string()) {
            select([&](const scanner::ImageEntry& e) { return e.filename == position->as_string(); });
        }
        add_answer(answers, "get_folder_position", std::move(args), std::move(*position));
    }
    if (entries.empty()) return;
    add_identity(answers, entries[current].path);
    if (preferred) return;
    const auto [first, last] = first_screen_rows(entries.size(), current, list_rows);
    std::vector<std::string> shown;
    for (std::size_t i = first; i < last; ++i) shown.push_back(entries[i].path);
    add_thumbnails(answers, shown, cached);
}

// What the page asks carrying out a show request at start: the picture's identity for Free
// Compare, or Browse's opening of the folder (of the file to select, when one is named). True
// when any answer was added.
bool add_request_answers(json::Value& answers, std::optional<HeldAnswer>& held,
                         const automation::ShowRequest& request, std::size_t list_rows, bool cached) {
    const std::size_t before = answers.as_array().size();
    if (request.image) {
        add_identity(answers, *request.image);
    } else if (request.folder) {
        const auto folder = request.select ? folder_of(*request.select) : request.folder;
        if (folder && scanner::is_directory(*folder) && small_folder(*folder, kMaxHeldFolderEntries)) {
            add_folder_answers(answers, held, *folder, list_rows, cached, request.select);
        }
    }
    return answers.as_array().size() > before;
}

}  // namespace

std::pair<std::size_t, std::size_t> first_screen_rows(std::size_t count, std::size_t current, std::size_t rows) {
    if (count == 0 || rows == 0) return {0, 0};
    current = std::min(current, count - 1);
    const std::size_t last = std::min(count, std::max(current + 1, rows));
    // One row more above: the list's own height is less than the window's.
    return {last > rows + 1 ? last - rows - 1 : 0, last};
}

MadeStartAnswers make_start_answers(const std::vector<std::string>& queued, std::size_t list_rows,
                                    const std::optional<automation::ShowRequest>& request) {
    MadeStartAnswers made;
    json::Value answers = json::Value::array();
    bool cached = false;
    {
        auto guard = dispatch::lock(state::state_file_lock());
        if (guard) {
            const auto state = state::read_app_state();
            cached = state.thumbnail_cache_enabled;
            add_answer(answers, "load_app_state", json::Value::object(), state::app_state_to_json(state));
        }
    }
    json::Value picture;
    json::Value folder;
    const auto classified = external_input::classify_external_paths(queued);
    if (queued.size() == 1 && classified.images.size() == 1) {
        const std::string& path = classified.images.front();
        add_classification(answers, path, classified);
        if (auto parent = folder_of(path); parent && small_folder(*parent, kMaxCarriedFolderEntries)) add_listing(answers, *parent);
        add_identity(answers, path);
        picture = json::Value(path);
    } else if (queued.size() == 1 && classified.folders.size() == 1 && classified.images.empty()) {
        add_classification(answers, queued.front(), classified);
        if (small_folder(classified.folders.front(), kMaxHeldFolderEntries)) {
            add_folder_answers(answers, made.held, classified.folders.front(), list_rows, cached);
        }
        folder = json::Value(queued.front());
    }
    // The page holds its start's answers until the request is carried out only when it has some.
    const bool for_request =
        queued.empty() && request.has_value() && add_request_answers(answers, made.held, *request, list_rows, cached);
    json::Value out = json::Value::object();
    out.add("answers", std::move(answers));
    out.add("picture", std::move(picture));
    out.add("folder", std::move(folder));
    out.add("request", json::Value(for_request));
    made.page = json::write_compact(out);
    return made;
}

void StartAnswers::start(std::vector<std::string> queued, std::optional<automation::ShowRequest> request,
                         std::size_t list_rows, const Spawn& spawn) {
    {
        std::lock_guard lock(mu_);
        if (started_) return;
        started_ = true;
    }
    spawn([this, queued = std::move(queued), request = std::move(request), list_rows] {
        auto made = make_start_answers(queued, list_rows, request);
        std::lock_guard lock(mu_);
        // Made after the page was served: nothing it names is held for it.
        if (!started_) return;
        done_ = std::move(made.page);
        held_ = std::move(made.held);
        made_.notify_all();
    });
}

std::optional<std::string> StartAnswers::take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    if (!started_) return std::nullopt;
    made_.wait_for(lock, wait, [this] { return done_.has_value(); });
    auto taken = std::move(done_);
    done_.reset();
    started_ = false;
    return taken;
}

std::optional<json::Value> StartAnswers::take_held(std::string_view cmd, const json::Value& args) {
    std::lock_guard lock(mu_);
    if (!held_ || held_->cmd != cmd) return std::nullopt;
    auto held = std::move(held_);
    held_.reset();
    if (!args.is_object() || args.as_object().size() != held->args.as_object().size()) return std::nullopt;
    for (const auto& member : held->args.as_object()) {
        const auto* given = args.find(member.key);
        if (given == nullptr || !(*given == member.value)) return std::nullopt;
    }
    return std::move(held->value);
}

}  // namespace vistelo::app
