#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::shell {

HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) {
    // One plain monitor, so page flows that place windows have somewhere to put them.
    monitors_.push_back({"headless", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0});
}

void HeadlessShell::add_window(std::string label, bool visible) {
    std::lock_guard lock(mutex_);
    windows_[std::move(label)] = WindowRecord{visible};
}

void HeadlessShell::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::vector<RecordedEvent> HeadlessShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> HeadlessShell::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

std::optional<TrayMenu> HeadlessShell::tray_menu() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

void HeadlessShell::set_clipboard_image(std::optional<ClipboardImage> image) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(image);
    ++clipboard_changes_;
}

std::function<void()> HeadlessShell::shortcut_callback(std::string_view accelerator) const {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    return it == shortcuts_.end() ? std::function<void()>{} : it->second;
}

void HeadlessShell::fail_next(std::string text) {
    std::lock_guard lock(mutex_);
    next_failure_ = std::move(text);
}

std::size_t HeadlessShell::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (main_queue_.empty()) return ran;
            work = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::expected<void, std::string> HeadlessShell::take_failure() {
    if (!next_failure_) return {};
    auto text = std::move(*next_failure_);
    next_failure_.reset();
    return std::unexpected(std::move(text));
}

std::vector<std::string> HeadlessShell::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

bool HeadlessShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != windows_.end();
}

bool HeadlessShell::is_window_visible(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it != windows_.end() && it->second.visible;
}

std::vector<WindowInfo> HeadlessShell::list_windows() {
    std::lock_guard lock(mutex_);
    std::vector<WindowInfo> out;
    for (const auto& [label, w] : windows_) out.push_back({label, w.visible});
    return out;
}

namespace {
std::string_view action_word(WindowAction action) {
    switch (action) {
        case WindowAction::show: return "show";
        case WindowAction::hide: return "hide";
        case WindowAction::unminimize: return "unminimize";
        case WindowAction::focus: return "focus";
        case WindowAction::close: return "close";
        case WindowAction::destroy: return "destroy";
        case WindowAction::start_dragging: return "drag";
        case WindowAction::toggle_maximize: return "maximize";
    }
    return "?";
}
}  // namespace

std::expected<void, std::string> HeadlessShell::window_action(std::string_view label,
                                                              WindowAction action) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::string(action_word(action)) + " " + std::string(label));
    if (auto f = take_failure(); !f) return f;
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    switch (action) {
        case WindowAction::show:
        case WindowAction::unminimize:
        case WindowAction::focus: it->second.visible = true; break;
        case WindowAction::hide: it->second.visible = false; break;
        case WindowAction::close:
        case WindowAction::destroy: windows_.erase(it); break;
        default: break;
    }
    return {};
}

std::expected<void, std::string> HeadlessShell::request_user_attention(std::string_view label) {
    std::lock_guard lock(mutex_);
    operations_.push_back("attention " + std::string(label));
    if (auto f = take_failure(); !f) return f;
    if (windows_.find(label) == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    return {};
}

std::expected<double, std::string> HeadlessShell::window_scale_factor(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) {
        return std::unexpected("window not found: " + std::string(label));
    }
    return 1.0;
}

void HeadlessShell::set_monitors(std::vector<MonitorInfo> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

std::vector<MonitorInfo> HeadlessShell::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

void HeadlessShell::set_dialog_answer(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    dialog_answer_ = std::move(paths);
}

void HeadlessShell::open_file_dialog(
    std::string_view parent_label, const OpenDialogRequest& request,
    std::function<void(std::expected<std::vector<std::string>, std::string>)> done) {
    std::vector<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::string(request.directory ? "folder-dialog " : "file-dialog ") +
                              std::string(parent_label));
        answer = dialog_answer_;
    }
    done(std::move(answer));
}

void HeadlessShell::emit(std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({"", std::string(event), payload});
}

void HeadlessShell::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), payload});
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void HeadlessShell::run_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
}

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mutex_);
    operations_.push_back("exit " + std::to_string(code));
    if (!exit_code_) exit_code_ = code;
}

std::expected<void, std::string> HeadlessShell::set_tray_menu(
    const TrayMenu& menu, std::function<void(const std::string&)> on_activate) {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray");
    if (auto f = take_failure(); !f) return f;
    tray_ = menu;
    tray_callback_ = std::move(on_activate);
    return {};
}

std::expected<void, std::string> HeadlessShell::register_global_shortcut(std::string_view accelerator,
                                                                         std::function<void()> on_pressed) {
    std::lock_guard lock(mutex_);
    operations_.push_back("shortcut+ " + std::string(accelerator));
    if (auto f = take_failure(); !f) return f;
    shortcuts_[std::string(accelerator)] = std::move(on_pressed);
    return {};
}

std::expected<void, std::string> HeadlessShell::unregister_global_shortcut(std::string_view accelerator) {
    std::lock_guard lock(mutex_);
    operations_.push_back("shortcut- " + std::string(accelerator));
    if (auto f = take_failure(); !f) return f;
    if (auto it = shortcuts_.find(accelerator); it != shortcuts_.end()) shortcuts_.erase(it);
    return {};
}

std::optional<ClipboardImage> HeadlessShell::read_clipboard_image() {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

std::uint64_t HeadlessShell::clipboard_change_count() {
    std::lock_guard lock(mutex_);
    return clipboard_changes_;
}

std::expected<void, std::string> HeadlessShell::write_clipboard_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    clipboard_text_ = std::string(text);
    ++clipboard_changes_;
    return {};
}

std::expected<void, std::string> HeadlessShell::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    operations_.push_back("open " + url);
    return take_failure();
}

std::string HeadlessShell::clipboard_text() const {
    std::lock_guard lock(mutex_);
    return clipboard_text_;
}

}  // namespace vistelo::shell
