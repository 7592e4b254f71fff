/*
 * Turns the option words of one command line into a typed AutomationRequest, with one parser per
 * command. A parser takes the options it knows out of inv.args, checks their values, and has what
 * remains refused, so each option must be taken before the call to reject_unknown_arguments.
 * Defaults are filled in where an option was absent. The first failure returns at once as a
 * cli_error with a code and message, so the order of the checks decides which error a user with
 * several mistakes sees.
 */
#include "cli/src/automation/commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/src/automation/options.hpp"

namespace vistelo::cli {

namespace {

using namespace automation;
using R = AutomationRequest;

// Declares var in the enclosing scope and returns early with its error, so it works only in
// functions that return a CliResult, and each name must be new in its scope. It expands to two
// statements and cannot be the body of an if without braces. Afterwards *var is the value, and
// **var the content when that value is an optional.
#define TRY(var, expr)                                          \
    auto var = (expr);                                          \
    if (!var) return std::unexpected(std::move(var).error())

// Optional "+", then ASCII digits only; none when empty, signed or out of range.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
    // Only one plus is dropped: "+5" gives 5, while "+" is then empty and "++5" fails at the
    // second plus.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never passes max or wraps. With max 4294967295 and v
        // 429496729, a next digit 5 passes because (max - 5) / 10 is 429496729, but a 6 lowers
        // that to 429496728 and is refused. max must be at least 9, or max - d could wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Keeps three outcomes apart: an absent option gives an empty optional, a known word gives its
// value, and an unknown word gives the caller's error. Callers can so choose a default for absence
// without hiding a misspelt word.
template <class E>
CliResult<std::optional<E>> take_enum(Invocation& inv, std::string_view option, std::string_view code,
                                      std::string_view message) {
    TRY(v, take_option(inv, option));
    if (!*v) return std::optional<E>{};
    auto e = parse_word<E>(**v);
    if (!e) return std::unexpected(cli_error(inv.command, code, message));
    return std::optional<E>{*e};
}

}  // namespace

// Checks only that the text reads as a number; unlike parse_opacity, it sets no range.
CliResult<double> parse_zoom(std::string_view value) {
    auto d = parse_decimal(value);
    if (!d) return std::unexpected(cli_error("show", "invalid_zoom", "--zoom must be a number."));
    return *d;
}

CliResult<WindowSize> parse_size(std::string_view value) {
    // Splits at the first lowercase x: "420x300" gives 420 and 300. In "1x2x3" the height text is
    // "2x3", which fails as an integer.
    const auto x = value.find('x');
    if (x == std::string_view::npos)
        return std::unexpected(cli_error("pin", "invalid_size", "--size must use <width>x<height>, such as 420x300."));
    // Parsing against the 32-bit limit makes the casts at the end lossless; a larger number is
    // refused here and not cut down.
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    const auto w = parse_unsigned(value.substr(0, x), max);
    if (!w) return std::unexpected(cli_error("pin", "invalid_size", "--size width must be an integer."));
    const auto h = parse_unsigned(value.substr(x + 1), max);
    if (!h) return std::unexpected(cli_error("pin", "invalid_size", "--size height must be an integer."));
    // Zero is a valid integer to parse_unsigned, so "0x300" gets this far and needs its own check.
    if (*w == 0 || *h == 0)
        return std::unexpected(cli_error("pin", "invalid_size", "--size width and height must be greater than zero."));
    return WindowSize{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
}

CliResult<double> parse_opacity(std::string_view value) {
    auto d = parse_decimal(value);
    if (!d) return std::unexpected(cli_error("pin", "invalid_opacity", "--opacity must be a number."));
    if (!(*d >= 0.0 && *d <= 1.0))  // NaN fails both comparisons
        return std::unexpected(cli_error("pin", "invalid_opacity", "--opacity must be between 0.0 and 1.0."));
    return *d;
}

// Only these two exact words pass; "True", "1" and "on" are errors.
CliResult<bool> parse_always_on_top(std::string_view value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::unexpected(cli_error("pin", "invalid_boolean", "--always-on-top must be true or false."));
}

CliResult<bool> parse_include_ui(std::string_view value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::unexpected(cli_error("snapshot", "invalid_boolean", "--include-ui must be true or false."));
}

// Parses against the full 64-bit range first and applies upper afterwards. With upper 9, the text
// "10" therefore gets the range message and not the one about integers.
CliResult<std::uint64_t> parse_limit(std::string_view command, std::string_view value, std::uint64_t upper) {
    const auto n = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
    if (!n) return std::unexpected(cli_error(command, "invalid_limit", "--limit must be an integer."));
    if (*n == 0 || *n > upper)
        return std::unexpected(cli_error(command, "invalid_limit",
                                         "--limit must be between 1 and " + std::to_string(upper) + "."));
    return *n;
}

CliResult<bool> parse_sync_pan(std::string_view value) {
    if (value == "on") return true;
    if (value == "off") return false;
    return std::unexpected(cli_error("board", "invalid_sync_pan", "--sync-pan must be on or off."));
}

std::string resolve_output_path(const std::filesystem::path& working_dir, std::string_view value) {
    return resolve_cli_path(working_dir, value).native();
}

CliResult<AutomationRequest> parse_show(Invocation& inv) {
    R::Show r;
    TRY(image, take_optional_path(inv, "--image", PathKind::Image));
    TRY(folder, take_optional_path(inv, "--folder", PathKind::Directory));
    TRY(select, take_option(inv, "--select"));
    TRY(view, take_view(inv));
    TRY(zoom_text, take_option(inv, "--zoom"));
    // Tests whether the option was given, not whether its text is empty. Without it r.zoom keeps
    // its initial value.
    if (*zoom_text) {
        TRY(zoom, parse_zoom(**zoom_text));
        r.zoom = *zoom;
    }
    TRY(rest, reject_unknown_arguments(inv.args, "show"));
    // The two flags are equal when both options were given and also when neither was, so this one
    // test refuses both cases. It comes after the unknown-argument check, whose error therefore
    // wins.
    if (image->has_value() == folder->has_value())
        return std::unexpected(cli_error("show", "invalid_arguments", "Pass exactly one of --image or --folder."));
    r.image = *image;
    r.folder = *folder;
    r.select = *select;
    r.view = view->value_or(ViewMode::Fit);
    r.global = inv.global;
    return R{std::move(r)};
}

CliResult<AutomationRequest> parse_compare(Invocation& inv) {
    R::Compare r;
    // --a is taken before --b, so when both are missing the error is about --a.
    TRY(a, take_required_path(inv, "--a", PathKind::Image, "compare"));
    TRY(b, take_required_path(inv, "--b", PathKind::Image, "compare"));
    TRY(mode, take_mode(inv));
    take_flag(inv, "--fit");  // accepted for symmetry; fit is always on
    r.snapshot = take_flag(inv, "--snapshot");
    r.board = take_flag(inv, "--board");
    r.metrics = take_flag(inv, "--metrics");
    // --fit must already be gone from inv.args here, although its value is not used, or it would
    // be refused as unknown.
    TRY(rest, reject_unknown_arguments(inv.args, "compare"));
    r.a_path = std::move(*a);
    r.b_path = std::move(*b);
    r.mode = mode->value_or(CompareMode::SideBySide);
    r.fit = true;
    r.global = inv.global;
    return R{std::move(r)};
}

CliResult<AutomationRequest> parse_pin(Invocation& inv) {
    R::Pin r;
    TRY(image, take_optional_path(inv, "--image", PathKind::Image));
    r.image = *image;
    r.clipboard = take_flag(inv, "--clipboard");
    r.current = take_flag(inv, "--current");
    // Adds the three sources as 0 or 1: none gives 0, and --image with --clipboard gives 2, both
    // refused. This runs before the other options are read, so it is reported ahead of a bad
    // --size or --opacity.
    if (int(r.image.has_value()) + int(r.clipboard) + int(r.current) != 1)
        return std::unexpected(
            cli_error("pin", "invalid_arguments", "Pass exactly one of --image, --clipboard, or --current."));
    TRY(source, take_enum<PinSource>(inv, "--source", "invalid_source",
                                     "--source must be browse, compare-a, compare-b, compare-result, or free-compare."));
    // Left empty when not given, unlike the position below, which falls back to the top right.
    r.source = *source;
    TRY(position, take_enum<PinPosition>(inv, "--position", "invalid_position",
                                         "--position must be top-left, top-right, bottom-left, bottom-right, or center."));
    r.position = position->value_or(PinPosition::TopRight);
    TRY(size_text, take_option(inv, "--size"));
    if (*size_text) {
        TRY(size, parse_size(**size_text));
        r.size = *size;
    }
    TRY(opacity_text, take_option(inv, "--opacity"));
    if (*opacity_text) {
        TRY(opacity, parse_opacity(**opacity_text));
        r.opacity = *opacity;
    }
    TRY(top_text, take_option(inv, "--always-on-top"));
    if (*top_text) {
        TRY(top, parse_always_on_top(**top_text));
        r.always_on_top = *top;
    }
    TRY(rest, reject_unknown_arguments(inv.args, "pin"));
    r.global = inv.global;
    return R{std::move(r)};
}

CliResult<AutomationRequest> parse_board(Invocation& inv) {
    R::Board r;
    // --images takes a run of values, so it is handled by hand. For "--images a.png b.png
    // --append" the end stops at --append, two values are kept and three words are erased. A path
    // that starts with "--" cannot be given this way, and a second --images is not taken up here.
    const auto it = std::find(inv.args.begin(), inv.args.end(), std::string_view("--images"));
    if (it != inv.args.end()) {
        auto end = it + 1;
        while (end != inv.args.end() && !end->starts_with("--")) ++end;
        if (end == it + 1)
            return std::unexpected(cli_error(inv.command, "missing_value", "--images requires at least one path."));
        // The values are copied out first, because erase invalidates both it and end.
        std::vector<std::string> values(it + 1, end);
        inv.args.erase(it, end);
        for (const auto& v : values) {
            // Paths are checked in the order given and the first bad one ends the parse.
            TRY(p, check_existing_path(inv.working_dir, v, PathKind::Image, inv.command));
            r.images.push_back(std::move(*p));
        }
    }
    TRY(folder, take_optional_path(inv, "--folder", PathKind::Directory));
    r.folder = *folder;
    // Both sides are true when neither source was given and both are false when both were, so
    // equality means an error in either case.
    if (r.images.empty() == !r.folder.has_value())
        return std::unexpected(cli_error("board", "invalid_arguments", "Pass exactly one of --images or --folder."));
    TRY(limit_text, take_option(inv, "--limit"));
    if (*limit_text) {
        TRY(limit, parse_limit("board", **limit_text, 9));
        r.limit = *limit;
    }
    // Counted only after each path was checked, so among ten paths a missing file is reported
    // before the excess.
    if (r.images.size() > 9)
        return std::unexpected(cli_error("board", "too_many_images", "--images accepts at most 9 paths."));
    const bool append = take_flag(inv, "--append");
    r.replace = take_flag(inv, "--replace");
    if (append && r.replace)
        return std::unexpected(cli_error("board", "invalid_arguments", "Pass only one of --append or --replace."));
    // Append is the default: after the check above exactly one of append and replace is true, even
    // when neither flag was given.
    r.append = !r.replace;
    TRY(sync_text, take_option(inv, "--sync-pan"));
    if (*sync_text) {
        TRY(sync, parse_sync_pan(**sync_text));
        r.sync_pan = *sync;
    }
    TRY(view, take_view(inv));
    r.view = view->value_or(ViewMode::Fit);
    r.snapshot = take_flag(inv, "--snapshot");
    TRY(rest, reject_unknown_arguments(inv.args, "board"));
    r.global = inv.global;
    return R{std::move(r)};
}

CliResult<AutomationRequest> parse_dir_compare(Invocation& inv) {
    R::DirCompare r;
    // As in parse_compare, the A side is taken first, so its error comes first when both
    // directories are missing.
    TRY(a, take_required_path(inv, "--a-dir", PathKind::Directory, "dir-compare"));
    TRY(b, take_required_path(inv, "--b-dir", PathKind::Directory, "dir-compare"));
    TRY(pairing, take_enum<Pairing>(inv, "--pairing", "invalid_pairing",
                                    "--pairing must be sequence, same-name, or normalized-name."));
    TRY(start, take_enum<StartAt>(inv, "--start", "invalid_start",
                                  "--start must be first, largest-diff, first-missing, or first-size-mismatch."));
    TRY(mode, take_mode(inv));
    r.summary = take_flag(inv, "--summary");
    r.snapshot = take_flag(inv, "--snapshot");
    TRY(limit_text, take_option(inv, "--limit"));
    if (*limit_text) {
        // With the largest 64-bit value as upper bound, the range check refuses only zero; a
        // number too large for 64 bits already fails as an integer.
        TRY(limit, parse_limit("dir-compare", **limit_text, std::numeric_limits<std::uint64_t>::max()));
        r.limit = *limit;
    }
    TRY(rest, reject_unknown_arguments(inv.args, "dir-compare"));
    r.a_dir = std::move(*a);
    r.b_dir = std::move(*b);
    r.pairing = pairing->value_or(Pairing::Sequence);
    r.start = start->value_or(StartAt::First);
    r.mode = mode->value_or(CompareMode::SideBySide);
    r.global = inv.global;
    return R{std::move(r)};
}

CliResult<AutomationRequest> parse_snapshot(Invocation& inv) {
    R::Snapshot r;
    TRY(workspace, take_enum<SnapshotWorkspace>(inv, "--workspace", "invalid_workspace",
                                                "--workspace must be browse, compare, free-compare, or pin."));
    r.workspace = *workspace;
    TRY(pin_id, take_option(inv, "--pin-id"));
    r.pin_id = *pin_id;
    TRY(format, take_option(inv, "--format"));
    // An absent --format passes, and any given one must be exactly "png", so setting Png at the
    // end holds for each request that gets there.
    if (*format && **format != "png")
        return std::unexpected(cli_error("snapshot", "invalid_format", "--format only supports png in the first phase."));
    TRY(include_text, take_option(inv, "--include-ui"));
    if (*include_text) {
        TRY(include, parse_include_ui(**include_text));
        r.include_ui = *include;
    }
    TRY(output, take_option(inv, "--output"));
    if (*output) r.output = resolve_output_path(inv.working_dir, **output);
    // An empty workspace compares unequal to Pin, so --pin-id is refused without --workspace as
    // well as with another workspace.
    if (r.pin_id && r.workspace != SnapshotWorkspace::Pin)
        return std::unexpected(
            cli_error("snapshot", "invalid_arguments", "--pin-id can only be used with --workspace pin."));
    TRY(rest, reject_unknown_arguments(inv.args, "snapshot"));
    r.format = SnapshotFormat::Png;
    r.global = inv.global;
    return R{std::move(r)};
}

CliResult<AutomationRequest> parse_clipboard_watch(Invocation& inv) {
    R::ClipboardWatch r;
    static constexpr std::array<std::pair<std::string_view, ClipboardAction>, 5> flags{{
        {"--on", ClipboardAction::On},
        {"--off", ClipboardAction::Off},
        {"--pause", ClipboardAction::Pause},
        {"--resume", ClipboardAction::Resume},
        {"--toggle", ClipboardAction::Toggle},
    }};
    int present = 0;
    std::optional<ClipboardAction> action;
    // Goes through all five without stopping, so that each flag given is taken out and counted.
    // Stopping at the first would leave "--on --off" to fail as an unknown argument and not as a
    // conflict.
    for (const auto& [flag, a] : flags) {
        if (take_flag(inv, flag)) {
            ++present;
            action = a;
        }
    }
    TRY(shortcut, take_option(inv, "--shortcut"));
    TRY(position, take_option(inv, "--position"));
    TRY(rest, reject_unknown_arguments(inv.args, "clipboard-watch"));
    if (present >= 2)
        return std::unexpected(cli_error("clipboard-watch", "invalid_arguments",
                                         "Pass only one of --on, --off, --pause, --resume, or --toggle."));
    // Settings and switching are separate requests: --shortcut and --position may be combined with
    // each other but not with an action flag.
    if (present == 1 && (*shortcut || *position))
        return std::unexpected(cli_error("clipboard-watch", "invalid_arguments",
                                         "Use --shortcut/--position without --on/--off/--pause/--resume/--toggle."));
    if (*position) {
        const std::string& p = **position;
        // "auto" is allowed beside the PinPosition words, so the value is only checked here and
        // the request carries its text.
        if (p != "auto" && !parse_word<PinPosition>(p))
            return std::unexpected(
                cli_error("clipboard-watch", "invalid_position",
                          "--position must be auto, top-left, top-right, bottom-left, bottom-right, or center."));
    }
    // No action flag was given, so the request must configure something; with neither setting
    // there is nothing to do and it is refused.
    if (!action) {
        if (!*shortcut && !*position)
            return std::unexpected(cli_error("clipboard-watch", "missing_argument",
                                             "Pass --on, --off, --pause, --resume, --toggle, --shortcut, or --position."));
        action = ClipboardAction::Configure;
    }
    r.action = *action;
    r.shortcut = *shortcut;
    r.position = *position;
    r.global = inv.global;
    return R{std::move(r)};
}

}  // namespace vistelo::cli
