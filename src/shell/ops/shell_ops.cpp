/*
 * Serves the native operations that pages ask for by name, such as "shell:window|show". dispatch
 * looks the name up in a table of rows parsed once from JSON, checks the calling window's
 * capability, then the arguments, and runs the handler stored under the same name in a static map.
 * A handler calls the Shell and answers through Reply, at once except for the file dialog, whose
 * reply travels with its completion callback. Handlers lean on the earlier argument check: they
 * dereference required numbers and filter lists untested, so a row's declared arguments and its
 * handler must change together.
 */
#include "src/shell/ops/shell_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "src/shell/assets/capability.hpp"
#include "src/shell/ops/shell_ops_data.hpp"

namespace vistelo::shell::ops {

namespace {

// read_table insists on this prefix and is_shell_op_name tests for it, so every name in the table
// is also recognised as a shell operation.
constexpr std::string_view kPrefix = "shell:";
// A new kind also needs a branch in kind_matches, which refuses kinds it does not know, and in
// kind_phrase, which would otherwise call it just "a value".
constexpr std::string_view kArgKinds[] = {"string", "number", "boolean", "any", "filters"};
// Each of these has its branch in answer_matches; a kind added here alone would pass the table
// check and then match no answer.
constexpr std::string_view kAnswerKinds[] = {"null", "number", "windows", "monitors", "monitor", "paths"};

template <std::size_t N>
bool one_of(const std::string_view (&kinds)[N], std::string_view kind) {
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

// The first bad row fails the whole table, and op_table turns that failure into an abort, so rows
// that come out of here need no further checks of their kinds or names.
std::expected<std::vector<OpRow>, std::string> read_table(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error().text());
    if (!parsed->is_object()) return std::unexpected("the table is not an object");
    std::vector<OpRow> rows;
    for (const auto& member : parsed->as_object()) {
        const json::Value& v = member.value;
        // A missing or non-string field reads as empty and is caught by the checks below: an empty
        // name lacks the prefix, an empty grant has no bar and an empty answer is no known kind.
        auto text_of = [&](std::string_view key) -> std::string {
            const json::Value* f = v.find(key);
            return f && f->is_string() ? f->as_string() : std::string();
        };
        OpRow row;
        row.key = member.key;
        row.name = text_of("name");
        const std::string grant = text_of("grant");
        row.answer = text_of("answer");
        // Only the first bar splits: a grant "window|show" gives plug-in "window" and operation
        // "show". The grant is separate from the row's name, which contains a bar of its own but
        // is kept whole.
        const std::size_t bar = grant.find('|');
        if (!row.name.starts_with(kPrefix) || bar == std::string::npos) {
            return std::unexpected("row " + row.key + " needs a shell: name and a plug-in|operation grant");
        }
        row.plugin = grant.substr(0, bar);
        row.operation = grant.substr(bar + 1);
        if (!one_of(kAnswerKinds, row.answer)) {
            return std::unexpected("row " + row.key + " has an unknown answer kind");
        }
        // An operation without arguments still has to say so with an empty object.
        const json::Value* args = v.find("args");
        if (args == nullptr || !args->is_object()) return std::unexpected("row " + row.key + " needs args");
        for (const auto& arg : args->as_object()) {
            if (!arg.value.is_string()) return std::unexpected("row " + row.key + " has a bad argument");
            std::string kind = arg.value.as_string();
            // The mark is taken off before the lookup: "number?" becomes kind "number" with
            // optional set, while "number" stays required.
            const bool optional = kind.ends_with('?');
            if (optional) kind.pop_back();
            if (!one_of(kArgKinds, kind)) {
                return std::unexpected("row " + row.key + " argument " + arg.key + " has an unknown kind");
            }
            row.args.push_back({arg.key, kind, optional});
        }
        // Names are compared rather than JSON keys, since two rows with different keys could share
        // a name and find_op would only ever return the first.
        for (const auto& other : rows) {
            if (other.name == row.name) return std::unexpected("operation " + row.name + " is listed twice");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Null matches "any" alone; whether a null may stand for a left-out argument is decided in
// check_args.
bool kind_matches(std::string_view kind, const json::Value& v) {
    if (kind == "any") return true;
    if (kind == "string") return v.is_string();
    if (kind == "number") return v.is_number();
    if (kind == "boolean") return v.is_bool();
    if (kind == "filters") {
        if (!v.is_array()) return false;
        // An empty list of filters passes, as does a filter with no extensions. The dialog handler
        // reads "extensions" and its strings without testing them again, so loosening this test
        // would break it.
        return std::all_of(v.as_array().begin(), v.as_array().end(), [](const json::Value& f) {
            const json::Value* name = f.find("name");
            const json::Value* exts = f.find("extensions");
            return f.is_object() && name && name->is_string() && exts && exts->is_array() &&
                   std::all_of(exts->as_array().begin(), exts->as_array().end(),
                               [](const json::Value& e) { return e.is_string(); });
        });
    }
    return false;
}

// Completes the sentence "argument X of Y must be ..." in check_args. The last phrase is a
// fallback, as "any" accepts every value and so never leads to that message.
const char* kind_phrase(std::string_view kind) {
    if (kind == "string") return "a string";
    if (kind == "number") return "a number";
    if (kind == "boolean") return "true or false";
    if (kind == "filters") return "a list of {name, extensions}";
    return "a value";
}

// Every argument the row declares, checked; anything it does not declare is refused, so a
// page that drifts from the table fails loudly instead of being half understood.
std::expected<void, std::string> check_args(const OpRow& row, const json::Value& args) {
    // Two passes are needed: the first walks what the page sent and finds unknown names and wrong
    // kinds, the second walks what the row declares and finds what was not sent.
    if (!args.is_object()) return std::unexpected(row.name + " takes an object of arguments");
    for (const auto& member : args.as_object()) {
        auto spec = std::find_if(row.args.begin(), row.args.end(),
                                 [&](const ArgSpec& a) { return a.name == member.key; });
        if (spec == row.args.end()) {
            return std::unexpected(row.name + " takes no argument " + member.key);
        }
        // Null for an optional argument counts as leaving it out. For a required one it goes on:
        // most kinds refuse it just below, and "any" lets it through to the second pass, which
        // refuses it.
        if (member.value.is_null() && spec->optional) continue;
        if (!kind_matches(spec->kind, member.value)) {
            return std::unexpected("argument " + member.key + " of " + row.name + " must be " +
                                   kind_phrase(spec->kind));
        }
    }
    for (const auto& spec : row.args) {
        const json::Value* v = args.find(spec.name);
        if (!spec.optional && (v == nullptr || v->is_null())) {
            return std::unexpected(row.name + " needs the argument " + spec.name);
        }
    }
    return {};
}

// Absent, null and empty all come back as the empty string, so a caller that must tell them apart
// has to look at the value itself, as window_options does for the title.
std::string text_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

// An absent flag is false; use flag_arg where the default has to be true.
bool bool_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    return v && v->is_bool() && v->as_bool();
}

// A page-given size or position: rounded, NaN as 0, saturated into the int range.
int whole(double v) {
    // NaN has to go first: it fails both range comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v)) return 0;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(v);
    // Converting a double outside the int range is undefined, so the limits are applied before the
    // cast. 3e9 and infinity both give 2147483647.
    if (r >= 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type.
    if (r <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(r);
}

// None means absent, null or not a number. Callers that dereference the result directly depend on
// the row declaring that argument as a required number.
std::optional<double> number_arg(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->as_double();
}

bool flag_arg(const json::Value& args, std::string_view key, bool fallback) {
    const json::Value* v = args.find(key);
    return v && v->is_bool() ? v->as_bool() : fallback;
}

// Labels name windows in the capability table and in URLs: letters, digits, '-' and '_'.
bool valid_window_label(std::string_view label) {
    // The ranges are spelled out so that the result does not depend on the locale. "pin-1" passes;
    // "pin 1" and the empty label do not.
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// A bad label or URL is refused, while sizes out of range are pulled into range. The numbers are
// taken as given, with no scale factor applied.
std::expected<WindowOptions, std::string> window_options(const json::Value& args) {
    WindowOptions o;
    o.label = text_arg(args, "label");
    if (!valid_window_label(o.label)) {
        return std::unexpected("a window label takes only letters, digits, '-' and '_': " + o.label);
    }
    o.url = text_arg(args, "url");
    // Only the app's own pages: a path on its origin, never another host.
    if (!o.url.starts_with('/') || o.url.starts_with("//") || o.url.find('\\') != std::string::npos) {
        // Besides plain paths, two forms are ruled out: "//host/page", which URLs read as another
        // host, and any backslash, which browsers treat like a slash, so that "/\host" would mean
        // the same.
        return std::unexpected("a window URL must be a path of the application: " + o.url);
    }
    // Set only when given, so an absent title leaves the default of WindowOptions, whereas an
    // empty string replaces it.
    if (const json::Value* title = args.find("title"); title && title->is_string()) o.title = title->as_string();
    // The lower bound applies after rounding: 0.3 rounds to 0 and becomes 1, and -50 becomes 1 as
    // well.
    o.width = std::max(1, whole(*number_arg(args, "width")));
    o.height = std::max(1, whole(*number_arg(args, "height")));
    // A position counts only as a pair; x without y is ignored and both fields keep their
    // defaults.
    if (auto x = number_arg(args, "x"), y = number_arg(args, "y"); x && y) {
        o.x = whole(*x);
        o.y = whole(*y);
    }
    // Absent, null and negative limits all end up as 0.
    o.min_width = std::max(0, whole(number_arg(args, "minWidth").value_or(0)));
    o.min_height = std::max(0, whole(number_arg(args, "minHeight").value_or(0)));
    o.max_width = std::max(0, whole(number_arg(args, "maxWidth").value_or(0)));
    o.max_height = std::max(0, whole(number_arg(args, "maxHeight").value_or(0)));
    // The fallbacks make up the window a page gets when it names only label, URL and size:
    // visible, decorated, resizable, focused and with a shadow. Changing one changes every page
    // that leaves the flag out.
    o.center = flag_arg(args, "center", false);
    o.visible = flag_arg(args, "visible", true);
    o.decorations = flag_arg(args, "decorations", true);
    o.resizable = flag_arg(args, "resizable", true);
    o.always_on_top = flag_arg(args, "alwaysOnTop", false);
    o.skip_taskbar = flag_arg(args, "skipTaskbar", false);
    o.focus = flag_arg(args, "focus", true);
    o.focusable = flag_arg(args, "focusable", true);
    o.sticky = flag_arg(args, "visibleOnAllWorkspaces", false);
    o.transparent = flag_arg(args, "transparent", false);
    o.shadow = flag_arg(args, "shadow", true);
    o.owner = text_arg(args, "owner");
    return o;
}

json::Value rect_json(const Rect& r) {
    json::Value v = json::Value::object();
    v.set("x", json::Value(r.x));
    v.set("y", json::Value(r.y));
    v.set("width", json::Value(r.width));
    v.set("height", json::Value(r.height));
    return v;
}

// The bounds lie flat at the top level while the work area is nested. answer_matches expects this
// layout, so a renamed key has to change there too; it does not look at "primary".
json::Value monitor_json(const MonitorInfo& m) {
    json::Value v = json::Value::object();
    v.set("name", json::Value(m.name));
    v.set("x", json::Value(m.bounds.x));
    v.set("y", json::Value(m.bounds.y));
    v.set("width", json::Value(m.bounds.width));
    v.set("height", json::Value(m.bounds.height));
    v.set("scaleFactor", json::Value(m.scale_factor));
    v.set("workArea", rect_json(m.work_area));
    v.set("primary", json::Value(m.primary));
    return v;
}

// The monitor holding the centre of the window's frame, else the one it overlaps most; none
// when the window has no frame or lies on no monitor.
std::optional<MonitorInfo> monitor_of_window(Shell& shell, std::string_view label) {
    auto frame = shell.window_frame(label);
    if (!frame) return std::nullopt;
    const Rect& f = frame->outer;
    // A frame at x 1800 and 400 wide has its centre at 2000. With monitors spanning 0 to 1920 and
    // 1920 to 3840, the second one holds it.
    const long long cx = f.x + f.width / 2, cy = f.y + f.height / 2;
    std::optional<MonitorInfo> best;
    long long best_area = 0;
    for (const auto& m : shell.monitors()) {
        const Rect& b = m.bounds;
        // The right and bottom edges are exclusive, so a centre at x 1920 belongs to the second of
        // those monitors and not to both.
        if (cx >= b.x && cx < b.x + b.width && cy >= b.y && cy < b.y + b.height) return m;
        // The nearer right edge less the farther left edge: the frame from 1800 to 2200 overlaps a
        // monitor ending at 1920 by 120. Zero or less means the two do not overlap on this axis.
        const long long w = std::min<long long>(f.x + f.width, b.x + b.width) - std::max(f.x, b.x);
        const long long h = std::min<long long>(f.y + f.height, b.y + b.height) - std::max(f.y, b.y);
        // Both extents are tested before multiplying, since -10 by -20 would look like an area of
        // 200. The strict comparison keeps the earlier monitor on a tie.
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = m;
        }
    }
    return best;
}

json::Value optional_monitor_json(const std::optional<MonitorInfo>& m) {
    return m ? monitor_json(*m) : json::Value();
}

// CursorIcon::page and CursorIcon::hidden have no name here; pages reach them through
// set_cursor_visible.
std::optional<CursorIcon> cursor_named(std::string_view name) {
    if (name == "default") return CursorIcon::standard;
    if (name == "crosshair") return CursorIcon::crosshair;
    if (name == "move") return CursorIcon::move;
    if (name == "grab") return CursorIcon::grab;
    if (name == "grabbing") return CursorIcon::grabbing;
    return std::nullopt;
}

using Result = std::expected<json::Value, std::string>;
using Handler = std::function<void(Shell&, const std::string& label, const json::Value& args, Reply&)>;

// Success becomes JSON null, which is what the answer kind "null" expects.
Result done(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return json::Value();
}

// The action is captured by value because the handler lives on in the static table after this call
// returns.
Handler action(WindowAction a) {
    return [a](Shell& shell, const std::string& label, const json::Value&, Reply& reply) {
        reply(done(shell.window_action(label, a)));
    };
}

// Built on the first call and only read afterwards. Keys must equal the row names exactly: a
// handler without a row cannot be reached through dispatch, and a row without a handler is
// answered as not available. The label passed in is already resolved to the named window or the
// caller.
const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"shell:window|show", action(WindowAction::show)},
        {"shell:window|hide", action(WindowAction::hide)},
        {"shell:window|unminimize", action(WindowAction::unminimize)},
        {"shell:window|set_focus", action(WindowAction::focus)},
        {"shell:window|close", action(WindowAction::close)},
        {"shell:window|destroy", action(WindowAction::destroy)},
        {"shell:window|start_dragging", action(WindowAction::start_dragging)},
        {"shell:window|toggle_maximize", action(WindowAction::toggle_maximize)},
        {"shell:window|set_fullscreen",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             const bool on = bool_arg(args, "fullscreen");
             reply(done(shell.window_action(label, on ? WindowAction::enter_fullscreen : WindowAction::leave_fullscreen)));
         }},
        {"shell:window|set_cursor_visible",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             const bool visible = bool_arg(args, "visible");
             reply(done(shell.set_window_cursor(label, visible ? CursorIcon::page : CursorIcon::hidden)));
         }},
        // Pages place windows in logical units, as GTK does; the shell moves in physical ones.
        {"shell:window|set_position",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             // Without a scale the position cannot be converted, so the window is left where it is
             // and the error goes back to the page.
             auto scale = shell.window_scale_factor(label);
             if (!scale) return reply(std::unexpected(scale.error()));
             // A zero, negative, infinite or NaN scale would send the window to a meaningless
             // place, so it counts as 1.
             const double s = std::isfinite(*scale) && *scale > 0 ? *scale : 1.0;
             // Rounding comes after the multiplication: 100.4 at scale 2 gives 200.8 and so 201,
             // where rounding first would give 200.
             reply(done(shell.set_window_position(label, whole(*number_arg(args, "x") * s),
                                                  whole(*number_arg(args, "y") * s))));
         }},
        {"shell:window|set_size",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             // Unlike a position, a size is passed on without the scale factor.
             reply(done(shell.set_window_size(label, std::max(1, whole(*number_arg(args, "width"))),
                                              std::max(1, whole(*number_arg(args, "height"))))));
         }},
        {"shell:window|set_max_size",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             // The smallest maximum here is 1, whereas create accepts 0 in the same field.
             reply(done(shell.set_window_max_size(label, std::max(1, whole(*number_arg(args, "width"))),
                                                  std::max(1, whole(*number_arg(args, "height"))))));
         }},
        {"shell:window|set_cursor_icon",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             auto icon = cursor_named(text_arg(args, "cursor"));
             if (!icon) return reply(std::unexpected("unknown cursor: " + text_arg(args, "cursor")));
             reply(done(shell.set_window_cursor(label, *icon)));
         }},
        {"shell:window|set_always_on_top",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             reply(done(shell.set_window_keep_above(label, bool_arg(args, "alwaysOnTop"))));
         }},
        // The main window's close request is the core's own answer (hide or quit).
        {"shell:window|handle_close_requests",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             // The label is the resolved target, so this also refuses another window that names
             // "main" in its arguments.
             if (label == "main") {
                 return reply(std::unexpected(std::string("the main window's close requests stay with the core")));
             }
             reply(done(shell.set_window_close_by_page(label, bool_arg(args, "handle"))));
         }},
        {"shell:window|set_visible_on_all_workspaces",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             reply(done(shell.set_window_sticky(label, bool_arg(args, "visible"))));
         }},
        {"shell:window|scale_factor",
         [](Shell& shell, const std::string& label, const json::Value&, Reply& reply) {
             auto scale = shell.window_scale_factor(label);
             if (!scale) return reply(std::unexpected(scale.error()));
             // The same fallback as in set_position, so a page computing with this factor agrees
             // with how its positions are converted.
             reply(json::Value(std::isfinite(*scale) && *scale > 0 ? *scale : 1.0));
         }},
        {"shell:window|create",
         [](Shell& shell, const std::string&, const json::Value& args, Reply& reply) {
             // The label in the arguments belongs to the window being made, so the resolved label
             // is not used here; window_options reads and checks it.
             auto options = window_options(args);
             if (!options) return reply(std::unexpected(options.error()));
             reply(done(shell.create_window(*options)));
         }},
        {"shell:window|list",
         [](Shell& shell, const std::string&, const json::Value&, Reply& reply) {
             json::Value all = json::Value::array();
             for (const auto& w : shell.list_windows()) {
                 json::Value v = json::Value::object();
                 v.set("label", json::Value(w.label));
                 v.set("visible", json::Value(w.visible));
                 all.push(std::move(v));
             }
             reply(std::move(all));
         }},
        {"shell:monitor|list",
         [](Shell& shell, const std::string&, const json::Value&, Reply& reply) {
             json::Value all = json::Value::array();
             for (const auto& m : shell.monitors()) all.push(monitor_json(m));
             reply(std::move(all));
         }},
        {"shell:monitor|current",
         [](Shell& shell, const std::string& label, const json::Value&, Reply& reply) {
             reply(optional_monitor_json(monitor_of_window(shell, label)));
         }},
        {"shell:monitor|primary",
         [](Shell& shell, const std::string&, const json::Value&, Reply& reply) {
             // The first monitor marked primary wins; with none marked, the answer is null.
             std::optional<MonitorInfo> primary;
             for (const auto& m : shell.monitors()) {
                 if (m.primary) {
                     primary = m;
                     break;
                 }
             }
             reply(optional_monitor_json(primary));
         }},
        {"shell:event|emit_to",
         [](Shell& shell, const std::string&, const json::Value& args, Reply& reply) {
             const json::Value* payload = args.find("payload");
             const std::string target = text_arg(args, "target");
             const std::string event = text_arg(args, "event");
             if (event.empty()) return reply(std::unexpected("an event needs a name"));
             // emit_to returns nothing, so a missing target has to be found beforehand for the
             // page to hear of it.
             if (!shell.has_window(target)) return reply(std::unexpected("window not found: " + target));
             shell.emit_to(target, event, payload ? *payload : json::Value());
             reply(json::Value());
         }},
        {"shell:dialog|open",
         [](Shell& shell, const std::string& label, const json::Value& args, Reply& reply) {
             OpenDialogRequest request;
             request.directory = bool_arg(args, "directory");
             request.multiple = bool_arg(args, "multiple");
             request.default_path = text_arg(args, "defaultPath");
             request.title = text_arg(args, "title");
             if (const json::Value* filters = args.find("filters"); filters && filters->is_array()) {
                 for (const auto& f : filters->as_array()) {
                     FileFilter filter{text_arg(f, "name"), {}};
                     // Dereferenced without a test because the "filters" kind has already required
                     // an array of strings under this key.
                     for (const auto& e : f.find("extensions")->as_array()) {
                         filter.extensions.push_back(e.as_string());
                     }
                     request.filters.push_back(std::move(filter));
                 }
             }
             // Copied out because the callback may run after this handler has returned and the
             // request is gone. The reply is moved into the callback for the same reason, so
             // nothing after this call may use it.
             const bool multiple = request.multiple;
             shell.open_file_dialog(
                 label, request,
                 [multiple, reply = std::move(reply)](
                     std::expected<std::vector<std::string>, std::string> chosen) {
                     if (!chosen) return reply(std::unexpected(chosen.error()));
                     // With `multiple` the answer is a list even for one path or none. Otherwise
                     // it is a single string, or null when nothing was chosen: "/a" and "/b" would
                     // give just "/a".
                     if (multiple) {
                         json::Value list = json::Value::array();
                         for (auto& p : *chosen) list.push(json::Value(std::move(p)));
                         return reply(std::move(list));
                     }
                     reply(chosen->empty() ? json::Value() : json::Value(std::move(chosen->front())));
                 });
         }},
        {"shell:clipboard|write_text",
         [](Shell& shell, const std::string&, const json::Value& args, Reply& reply) {
             reply(done(shell.write_clipboard_text(text_arg(args, "text"))));
         }},
    };
    return table;
}

}  // namespace

// The rows never change after the first call, so the pointers that find_op hands out stay good for
// the rest of the run. An unreadable table ends the process, as no request could be checked
// without it.
const std::vector<OpRow>& op_table() {
    static const std::vector<OpRow> rows = [] {
        auto read = read_table(kShellOpsJson);
        if (!read) {
            std::fprintf(stderr, "shell operation table: %s\n", read.error().c_str());
            std::abort();
        }
        return std::move(*read);
    }();
    return rows;
}

const OpRow* find_op(std::string_view name) {
    for (const auto& row : op_table()) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Tests the prefix alone; a name that passes may still be absent from the table, and dispatch then
// answers that it was not found.
bool is_shell_op_name(std::string_view name) { return name.starts_with(kPrefix); }

// Compares an answer's shape with a row's answer kind. dispatch does not apply it to the replies
// it passes on. Extra members are tolerated; missing or wrongly typed ones are not.
bool answer_matches(std::string_view kind, const json::Value& v) {
    // An empty array passes, so having no windows or no monitors is a valid answer.
    auto all = [&](auto&& test) {
        return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(), test);
    };
    auto number = [](const json::Value& o, std::string_view key) {
        const json::Value* f = o.find(key);
        return f && f->is_number();
    };
    auto rect = [&](const json::Value& o) {
        return o.is_object() && number(o, "x") && number(o, "y") && number(o, "width") &&
               number(o, "height");
    };
    if (kind == "null") return v.is_null();
    if (kind == "number") return v.is_number();
    if (kind == "windows") {
        return all([](const json::Value& w) {
            const json::Value* label = w.find("label");
            const json::Value* visible = w.find("visible");
            return label && label->is_string() && visible && visible->is_bool();
        });
    }
    auto monitor = [&](const json::Value& m) {
        const json::Value* name = m.find("name");
        const json::Value* area = m.find("workArea");
        return rect(m) && name && name->is_string() && number(m, "scaleFactor") && area && rect(*area);
    };
    if (kind == "monitors") return all(monitor);
    if (kind == "monitor") return v.is_null() || monitor(v);
    if (kind == "paths") {
        // Covers the three outcomes of the file dialog: null for nothing chosen, a string for a
        // single choice and a list for a multiple one.
        return v.is_null() || v.is_string() || all([](const json::Value& p) { return p.is_string(); });
    }
    return false;
}

void dispatch(Shell& shell, std::string_view caller, std::string_view name, const json::Value& args,
              Reply reply) {
    // The order decides which error a page sees: unknown name, then missing capability, then bad
    // arguments, then no handler. A caller without the grant gets the capability error whatever
    // arguments it sent.
    const OpRow* row = find_op(name);
    if (row == nullptr) return reply(std::unexpected("Shell operation " + std::string(name) + " not found"));
    if (auto allowed = assets::check_capability(caller, true, row->plugin, row->operation); !allowed) {
        return reply(std::unexpected(allowed.error()));
    }
    // Null arguments count as an empty object. It is a named local because `given` may refer to it
    // until the handler returns.
    const json::Value empty = json::Value::object();
    const json::Value& given = args.is_null() ? empty : args;
    if (auto checked = check_args(*row, given); !checked) return reply(std::unexpected(checked.error()));
    auto handler = handlers().find(row->name);
    if (handler == handlers().end()) {
        return reply(std::unexpected(row->name + " is not available on this platform"));
    }
    // The operation acts on the window named in the arguments, or on the caller when that is
    // absent or empty. check_args has already refused a label for rows that do not declare one, so
    // those act on the caller.
    std::string label = text_arg(given, "label");
    if (label.empty()) label = std::string(caller);
    // `given` and `label` end with this call, so a handler that finishes later must copy what it
    // needs, as the dialog does.
    handler->second(shell, label, given, reply);
}

// Lists the handlers in name order, not the table's rows, so comparing it with op_table shows
// which operations have no handler.
std::vector<std::string> implemented_ops() {
    std::vector<std::string> names;
    for (const auto& [name, _] : handlers()) names.push_back(name);
    return names;
}

}  // namespace vistelo::shell::ops
