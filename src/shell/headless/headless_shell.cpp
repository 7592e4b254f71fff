/*
 * Imitates a desktop shell in memory, with no real window system behind it: windows are records in
 * a map, and requests to change them edit those records and append a line of text to a log. State
 * sits behind one mutex, because callers may come from several threads; callbacks are copied out
 * under the lock and run after it is released. Fallible operations follow one order: log the
 * attempt, let a planted failure answer, then check and change state. Work from other threads
 * waits in a queue until pump() runs it, while setters and getters let a driver prepare state and
 * inspect the results.
 */
#include "src/shell/headless/headless_shell.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "src/shell/accelerator.hpp"

namespace vistelo::shell {

// The constructing thread becomes the main thread for run_on_main(), so build the object on the
// thread that will later call pump().
HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) {
    // One plain monitor, so page flows that place windows have somewhere to put them.
    monitors_.push_back({"headless", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0});
}

// Writes the record directly, with no log line and no planted failure. A label already in the map
// gets a fresh record, so its earlier frame, scale and other settings are lost; create_window()
// refuses such a duplicate instead.
void HeadlessShell::add_window(std::string label, bool visible) {
    std::lock_guard lock(mutex_);
    WindowRecord record;
    record.visible = visible;
    windows_[std::move(label)] = std::move(record);
}

void HeadlessShell::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

// Returns a copy, so the caller can walk it while other threads go on appending.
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

// Passing nullopt empties the image and still counts as a change. The stored clipboard text is
// left as it was.
void HeadlessShell::set_clipboard_image(std::optional<ClipboardImage> image) {
    std::function<void()> on_change;
    {
        std::lock_guard lock(mutex_);
        clipboard_ = std::move(image);
        ++clipboard_changes_;
        // Copied here and called after the block ends: a listener that reads the clipboard from
        // its callback locks the same mutex.
        on_change = on_clipboard_change_;
    }
    if (on_change) on_change();
}

// Passes the id on without looking it up in the stored menu, and does nothing when no callback was
// given.
void HeadlessShell::activate_tray_item(const std::string& id) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex_);
        callback = tray_callback_;
    }
    if (callback) callback(id);
}

// An unregistered accelerator gives an empty function, which throws std::bad_function_call if
// invoked, so test the result first. The caller gets a copy and can fire it with no lock held.
std::function<void()> HeadlessShell::shortcut_callback(std::string_view accelerator) const {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    return it == shortcuts_.end() ? std::function<void()>{} : it->second;
}

// Arms one failure for a later operation; a second call before it fires replaces the first. An
// empty only_for matches whichever fallible operation comes next, otherwise it is a prefix of the
// log line, such as "size " or "create main".
void HeadlessShell::fail_next(std::string text, std::string only_for) {
    std::lock_guard lock(mutex_);
    next_failure_ = std::move(text);
    next_failure_for_ = std::move(only_for);
}

// Runs queued jobs in arrival order until the queue is empty and returns how many ran. Jobs that
// other threads add meanwhile are run by the same call.
std::size_t HeadlessShell::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (main_queue_.empty()) return ran;
            // The job is taken off the queue before it runs, and the lock ends with this block, so
            // the job can call other methods of the shell or let other threads queue more work.
            work = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        work();
        ++ran;
    }
}

// Discards waiting jobs without running them. With three jobs queued it returns 3, and a pump()
// right after returns 0.
std::size_t HeadlessShell::drop_queued() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(main_queue_);
    }
    return dropped.size();  // destroyed outside the lock: a job's captures may call back in
}

// Takes no lock and compares against the newest log line, so callers must hold mutex_ and must
// have pushed their own line first. Success means no failure applies to this operation.
std::expected<void, std::string> HeadlessShell::take_failure() {
    if (!next_failure_) return {};
    // A failure armed for another operation stays armed. After fail_next("busy", "size "), the
    // line "position main 0,0" passes, then "size main 800x600" fails with "busy" and disarms it.
    if (!next_failure_for_.empty() && !(operations_.size() > 0 && operations_.back().starts_with(next_failure_for_))) {
        return {};
    }
    // The text is moved out before the reset, which would destroy it.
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
// These words begin the log lines of window_action(), and the prefix given to fail_next() is
// matched against them. Some differ from the enumerator: start_dragging logs as "drag" and
// leave_fullscreen as "unfullscreen".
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
        case WindowAction::enter_fullscreen: return "fullscreen";
        case WindowAction::leave_fullscreen: return "unfullscreen";
    }
    return "?";
}
}  // namespace

std::expected<void, std::string> HeadlessShell::window_action(std::string_view label,
                                                              WindowAction action) {
    std::lock_guard lock(mutex_);
    // Logged before any check, so a refused attempt also leaves its line, for example "hide main"
    // for a window that does not exist.
    operations_.push_back(std::string(action_word(action)) + " " + std::string(label));
    if (auto f = take_failure(); !f) return f;
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    switch (action) {
        case WindowAction::show:
        case WindowAction::unminimize:
        case WindowAction::focus: it->second.visible = true; break;
        case WindowAction::hide: it->second.visible = false; break;
        // Both erase the record at once, even if the page was given control of closing; only
        // request_close() consults that setting.
        case WindowAction::close:
        case WindowAction::destroy: windows_.erase(it); break;
        // Dragging, maximizing and full screen change nothing in the record; the log line is their
        // whole effect.
        default: break;
    }
    return {};
}

// The attention request is kept only as a log line, but it still needs an existing window to
// succeed.
std::expected<void, std::string> HeadlessShell::request_user_attention(std::string_view label) {
    std::lock_guard lock(mutex_);
    operations_.push_back("attention " + std::string(label));
    if (auto f = take_failure(); !f) return f;
    if (windows_.find(label) == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    return {};
}

std::expected<double, std::string> HeadlessShell::window_scale_factor(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    return it->second.scale;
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

// Answers from the prepared paths instead of asking anyone. The callback runs on the calling
// thread before this method returns, so callers must not count on a later answer. The parent label
// is logged but not looked up, and the same answer serves later dialogs until it is replaced.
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
    // Called with the lock released, since the callback may well use the shell again.
    done(std::move(answer));
}

// An empty label marks an event sent to no particular window; emit_to() stores the label it was
// given, whether or not such a window exists.
void HeadlessShell::emit(std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({"", std::string(event), payload});
}

void HeadlessShell::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), payload});
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// On the main thread the work runs immediately and so overtakes jobs already queued by other
// threads. From any other thread it is only queued, and nothing happens until pump() is called.
void HeadlessShell::run_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        // Run before the lock is taken, so the work can call locking methods itself.
        work();
        return;
    }
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
}

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mutex_);
    operations_.push_back("exit " + std::to_string(code));
    // The first code wins: exit(3) followed by exit(0) logs both calls but leaves exit_code() at
    // 3.
    if (!exit_code_) exit_code_ = code;
}

std::expected<void, std::string> HeadlessShell::set_tray_menu(
    const TrayMenu& menu, std::function<void(const std::string&)> on_activate) {
    std::lock_guard lock(mutex_);
    operations_.push_back("tray");
    // A planted failure returns before the assignments, so the previous menu and its callback stay
    // together and in force.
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
    // Registering the same text again replaces the callback instead of failing. The text is the
    // key as given; it does not pass through parse_global_shortcut() here.
    shortcuts_[std::string(accelerator)] = std::move(on_pressed);
    return {};
}

// Removing an accelerator that was not registered counts as success.
std::expected<void, std::string> HeadlessShell::unregister_global_shortcut(std::string_view accelerator) {
    std::lock_guard lock(mutex_);
    operations_.push_back("shortcut- " + std::string(accelerator));
    if (auto f = take_failure(); !f) return f;
    if (auto it = shortcuts_.find(accelerator); it != shortcuts_.end()) shortcuts_.erase(it);
    return {};
}

// Cannot report an error, so it does not consult the planted failure, which stays armed for a
// later operation.
void HeadlessShell::unregister_all_global_shortcuts() {
    std::lock_guard lock(mutex_);
    operations_.push_back("shortcut- all");
    shortcuts_.clear();
}

// Checks and normalizes the text without registering anything. Errors from splitting are passed on
// unchanged; an accepted key is returned in upper case, so "f5" becomes "F5" and "a" becomes "A".
std::expected<HotKey, std::string> HeadlessShell::parse_global_shortcut(std::string_view accelerator) {
    auto words = split_accelerator(accelerator);
    if (!words) return std::unexpected(words.error());
    // A small key set stands in for the window system's: one printable character, F1..F24 and
    // a few names.
    std::string key = text::ascii_lower(words->key);
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which
    // plain char can hold for bytes outside ASCII.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto is_function_key = [&] {
        if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
        const int n = std::atoi(key.c_str() + 1);
        // std::atoi skips leading blanks and accepts a sign, so the digit test is what rejects a
        // key such as "F+5".
        return std::isdigit(static_cast<unsigned char>(key[1])) && n >= 1 && n <= 24 && key != "F0";
    };
    static constexpr std::string_view kNames[] = {"SPACE", "TAB", "RETURN", "ENTER", "ESCAPE", "HOME", "END",
                                                  "INSERT", "DELETE", "PAGEUP", "PAGEDOWN", "UP", "DOWN",
                                                  "LEFT", "RIGHT"};
    const bool known = (key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0]))) || is_function_key() ||
                       std::find(std::begin(kNames), std::end(kNames), key) != std::end(kNames);
    if (!known) return std::unexpected("unknown key in shortcut: " + std::string(accelerator));
    return HotKey{words->modifiers, key};
}

void HeadlessShell::set_clipboard_change_callback(std::function<void()> on_change) {
    std::lock_guard lock(mutex_);
    on_clipboard_change_ = std::move(on_change);
}

bool HeadlessShell::clipboard_has_image() {
    std::lock_guard lock(mutex_);
    return clipboard_.has_value();
}

std::optional<ClipboardImage> HeadlessShell::read_clipboard_image() {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

// Goes up by one for each image set and each text written, even when the content is the same, so a
// poller can detect a change by comparing two counts.
std::uint64_t HeadlessShell::clipboard_change_count() {
    std::lock_guard lock(mutex_);
    return clipboard_changes_;
}

// Counts as a clipboard change and notifies the same listener as an image does. It writes no log
// line, so fail_next() cannot make it fail.
std::expected<void, std::string> HeadlessShell::write_clipboard_text(std::string_view text) {
    std::function<void()> on_change;
    {
        std::lock_guard lock(mutex_);
        clipboard_text_ = std::string(text);
        clipboard_.reset();  // text replaces whatever image the clipboard held
        ++clipboard_changes_;
        on_change = on_clipboard_change_;
    }
    if (on_change) on_change();
    return {};
}

std::expected<void, std::string> HeadlessShell::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    // The URL is only logged, never opened; the result is success unless a planted failure
    // applies.
    operations_.push_back("open " + url);
    return take_failure();
}

std::string HeadlessShell::clipboard_text() const {
    std::lock_guard lock(mutex_);
    return clipboard_text_;
}

namespace {
// Words for the log line of set_window_cursor(). Two differ from the enumerator: standard becomes
// "default" and hidden becomes "none".
const char* cursor_word(CursorIcon icon) {
    switch (icon) {
        case CursorIcon::standard: return "default";
        case CursorIcon::crosshair: return "crosshair";
        case CursorIcon::move: return "move";
        case CursorIcon::grab: return "grab";
        case CursorIcon::grabbing: return "grabbing";
        case CursorIcon::hidden: return "none";
        case CursorIcon::page: return "page";
    }
    return "?";
}
std::string size_text(int a, int b) { return std::to_string(a) + "x" + std::to_string(b); }
}  // namespace

// Shared start of the window setters: logs the text, lets a planted failure answer, then finds the
// window. A planted failure therefore wins over a missing window and is used up by it. The caller
// must already hold mutex_ and keep it while using the returned pointer, which refers into
// windows_ and dangles once that window is erased.
std::expected<HeadlessShell::WindowRecord*, std::string> HeadlessShell::record_op(std::string_view label,
                                                                               std::string text) {
    operations_.push_back(std::move(text));
    if (auto f = take_failure(); !f) return std::unexpected(f.error());
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    return &it->second;
}

// Places a frame directly, without a log line or planted failure; an unknown label is ignored.
void HeadlessShell::set_window_frame(std::string_view label, WindowFrame frame) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.frame = frame;
}

// Affects later set_window_size() calls only; a frame already stored is not rescaled.
void HeadlessShell::set_window_scale(std::string_view label, double scale) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.scale = scale;
}

// Passing nullopt makes pointer_state() report that the position is unavailable.
void HeadlessShell::set_pointer(std::optional<PointerState> pointer) {
    std::lock_guard lock(mutex_);
    pointer_ = pointer;
}

// Reads one value out of a window's record, or gives nullopt when the label is unknown. T has to
// be named by the caller because it appears only in the return type. The lock is the caller's
// duty, and the value comes back as a copy that stays valid after the lock is released.
template <class T, class F>
static std::optional<T> field_of(const auto& windows, std::string_view label, F get) {
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return get(it->second);
}

std::optional<WindowOptions> HeadlessShell::created_options(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return field_of<WindowOptions>(windows_, label, [](const WindowRecord& r) { return r.options; });
}
std::optional<double> HeadlessShell::window_opacity(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return field_of<double>(windows_, label, [](const WindowRecord& r) { return r.opacity; });
}
std::optional<AspectLock> HeadlessShell::window_aspect(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return field_of<AspectLock>(windows_, label, [](const WindowRecord& r) { return r.aspect; });
}
std::optional<CursorIcon> HeadlessShell::window_cursor(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return field_of<CursorIcon>(windows_, label, [](const WindowRecord& r) { return r.cursor; });
}
std::optional<bool> HeadlessShell::window_ignores_cursor(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return field_of<bool>(windows_, label, [](const WindowRecord& r) { return r.ignore_cursor; });
}

// Unlike add_window(), this takes the path a real request takes: logged, open to a planted
// failure, and refused for an empty or duplicate label.
std::expected<void, std::string> HeadlessShell::create_window(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    operations_.push_back("create " + options.label);
    if (auto f = take_failure(); !f) return f;
    if (options.label.empty()) return std::unexpected("a window needs a label");
    if (windows_.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
    WindowRecord record;
    record.visible = options.visible;
    record.options = options;
    const int x = options.x.value_or(0), y = options.y.value_or(0);
    // Without a position the window lands at 0,0. Both rectangles start out equal, so there is no
    // margin between outer and visible until set_window_frame() supplies one.
    record.frame = WindowFrame{{x, y, options.width, options.height}, {x, y, options.width, options.height}};
    windows_.emplace(options.label, std::move(record));
    return {};
}

// Tells an unknown window apart from a known one that has no frame yet, with a different error for
// each.
std::expected<WindowFrame, std::string> HeadlessShell::window_frame(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("window not found: " + std::string(label));
    if (!it->second.frame) return std::unexpected("window has no frame: " + std::string(label));
    return *it->second.frame;
}

std::expected<void, std::string> HeadlessShell::set_window_position(std::string_view label, int x, int y) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, "position " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
    if (!w) return std::unexpected(w.error());
    // A window without a frame still succeeds: the move is logged, but there is no position to
    // update.
    if ((*w)->frame) {
        WindowFrame& f = *(*w)->frame;
        // The offset between the two rectangles is taken before outer changes, so the margin
        // survives the move. With outer.x 100 and visible.x 108, moving to 300 gives outer.x 300
        // and visible.x 308.
        const int dx = f.visible.x - f.outer.x, dy = f.visible.y - f.outer.y;
        f.outer.x = x;
        f.outer.y = y;
        f.visible.x = x + dx;
        f.visible.y = y + dy;
    }
    return {};
}

std::expected<void, std::string> HeadlessShell::set_window_size(std::string_view label, int width, int height) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, "size " + std::string(label) + " " + size_text(width, height));
    if (!w) return std::unexpected(w.error());
    if ((*w)->frame) {
        WindowFrame& f = *(*w)->frame;
        const double s = (*w)->scale;
        // The requested size is multiplied by the window's scale and the fraction is cut off: 333
        // at scale 1.5 becomes 499.
        const int pw = static_cast<int>(width * s), ph = static_cast<int>(height * s);
        // The visible size grows by the same amount as the outer one, so this must come before
        // outer is overwritten. At scale 2, with outer width 820 and visible 800, a request for
        // 500 gives outer 1000 and visible 800 + 180 = 980, keeping the margin of 20.
        f.visible.width += pw - f.outer.width;
        f.visible.height += ph - f.outer.height;
        f.outer.width = pw;
        f.outer.height = ph;
    }
    return {};
}

// The limit is logged but not stored, so a later set_window_size() below it is still accepted. The
// maximum size works the same way.
std::expected<void, std::string> HeadlessShell::set_window_min_size(std::string_view label, int width, int height) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, "min-size " + std::string(label) + " " + size_text(width, height));
    return w ? std::expected<void, std::string>{} : std::unexpected(w.error());
}

std::expected<void, std::string> HeadlessShell::set_window_max_size(std::string_view label, int width, int height) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, "max-size " + std::string(label) + " " + size_text(width, height));
    return w ? std::expected<void, std::string>{} : std::unexpected(w.error());
}

// The value is stored as given, with no clamping, and window_opacity() returns it.
std::expected<void, std::string> HeadlessShell::set_window_opacity(std::string_view label, double opacity) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, "opacity " + std::string(label) + " " + json::format_double(opacity));
    if (!w) return std::unexpected(w.error());
    (*w)->opacity = opacity;
    return {};
}

std::expected<void, std::string> HeadlessShell::set_window_aspect(std::string_view label, AspectLock lock_spec) {
    std::lock_guard lock(mutex_);
    // Only the ratio appears in the log line; read the full lock back through window_aspect().
    auto w = record_op(label, "aspect " + std::string(label) + " " + json::format_double(lock_spec.ratio));
    if (!w) return std::unexpected(w.error());
    (*w)->aspect = std::move(lock_spec);
    return {};
}

std::expected<void, std::string> HeadlessShell::set_window_ignore_cursor_events(std::string_view label, bool ignore) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, std::string(ignore ? "click-through " : "clickable ") + std::string(label));
    if (!w) return std::unexpected(w.error());
    (*w)->ignore_cursor = ignore;
    return {};
}

std::expected<void, std::string> HeadlessShell::set_window_cursor(std::string_view label, CursorIcon icon) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, "cursor " + std::string(label) + " " + cursor_word(icon));
    if (!w) return std::unexpected(w.error());
    (*w)->cursor = icon;
    return {};
}

// Like set_window_sticky(), this leaves no state behind; the log line is the only trace, and its
// first word tells on from off.
std::expected<void, std::string> HeadlessShell::set_window_keep_above(std::string_view label, bool above) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, std::string(above ? "above " : "not-above ") + std::string(label));
    return w ? std::expected<void, std::string>{} : std::unexpected(w.error());
}

std::expected<void, std::string> HeadlessShell::set_window_sticky(std::string_view label, bool sticky) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, std::string(sticky ? "sticky " : "unsticky ") + std::string(label));
    return w ? std::expected<void, std::string>{} : std::unexpected(w.error());
}

// Decides what a later request_close() does: hand the decision to the page, or remove the window
// at once.
std::expected<void, std::string> HeadlessShell::set_window_close_by_page(std::string_view label, bool by_page) {
    std::lock_guard lock(mutex_);
    auto w = record_op(label, std::string(by_page ? "page-closes " : "shell-closes ") + std::string(label));
    if (!w) return std::unexpected(w.error());
    (*w)->close_by_page = by_page;
    return {};
}

// Plays the part of a close request from outside the page. An unknown label leaves its log line
// and nothing more.
void HeadlessShell::request_close(std::string_view label) {
    std::lock_guard lock(mutex_);
    operations_.push_back("close-request " + std::string(label));
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (it->second.close_by_page) {
        // The window stays in the map and the page gets an event with an empty object; it goes
        // only when something then closes or removes it. The event is appended directly because
        // emit_to() would lock the mutex already held here.
        events_.push_back({std::string(label), std::string(kCloseRequestedEvent), json::Value::object()});
    } else {
        windows_.erase(it);
    }
}

std::expected<PointerState, std::string> HeadlessShell::pointer_state() {
    std::lock_guard lock(mutex_);
    if (!pointer_) return std::unexpected(std::string("pointer position unavailable"));
    return *pointer_;
}

// Only remembers the latest wish for pin_page_kept() to report; no page is created.
void HeadlessShell::keep_pin_page_ready(bool keep) {
    std::lock_guard lock(mutex_);
    pin_page_kept_ = keep;
}

bool HeadlessShell::pin_page_kept() const {
    std::lock_guard lock(mutex_);
    return pin_page_kept_;
}

}  // namespace vistelo::shell
