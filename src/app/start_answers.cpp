#include "src/app/start_answers.hpp"

#include <filesystem>
#include <system_error>

#include "common/json/json.hpp"
#include "src/commands/external_input/external_input.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/commands/scanner/folder_listing.hpp"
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

// True when `folder` holds at most kMaxCarriedFolderEntries entries; counting stops past it.
bool small_folder(const std::string& folder) {
    std::error_code ec;
    std::size_t entries = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (++entries > kMaxCarriedFolderEntries) return false;
    }
    return !ec;
}

// The folder the page opens for a picture: the text before its last "/".
std::optional<std::string> folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string make_start_answers(const std::vector<std::string>& queued) {
    json::Value answers = json::Value::array();
    {
        auto guard = dispatch::lock(state::state_file_lock());
        if (guard) add_answer(answers, "load_app_state", json::Value::object(), state::app_state_to_json(state::read_app_state()));
    }
    json::Value picture;
    const auto classified = external_input::classify_external_paths(queued);
    if (queued.size() == 1 && classified.images.size() == 1) {
        const std::string& path = classified.images.front();
        json::Value paths = json::Value::array();
        paths.push(path);
        json::Value args = json::Value::object();
        args.add("paths", std::move(paths));
        add_answer(answers, "classify_external_paths", std::move(args), external_input::to_json(classified));
        if (auto folder = folder_of(path); folder && small_folder(*folder)) {
            // The sort order a page starts with.
            constexpr std::string_view kSort = "natural";
            json::Value scan = json::Value::object();
            scan.add("folder", *folder);
            scan.add("sortMode", std::string(kSort));
            add_answer(answers, "scan_folder", std::move(scan), scanner::scan_folder_json(*folder, kSort));
        }
        if (auto identity = metadata::get_file_identity(path)) {
            json::Value args_of = json::Value::object();
            args_of.add("path", path);
            add_answer(answers, "get_file_identity", std::move(args_of), std::move(*identity));
        }
        picture = json::Value(path);
    }
    json::Value out = json::Value::object();
    out.add("answers", std::move(answers));
    out.add("picture", std::move(picture));
    return json::write_compact(out);
}

void StartAnswers::start(std::vector<std::string> queued, const Spawn& spawn) {
    {
        std::lock_guard lock(mu_);
        if (started_) return;
        started_ = true;
    }
    spawn([this, queued = std::move(queued)] {
        auto made = make_start_answers(queued);
        std::lock_guard lock(mu_);
        done_ = std::move(made);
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

}  // namespace vistelo::app
