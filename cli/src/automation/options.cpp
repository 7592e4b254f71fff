/*
 * Supplies the readers that command parsers use to turn options into checked values. take_option
 * cuts an option and its value out of inv.args, and the path and word readers pass that text on to
 * check_existing_path or parse_word. An absent option is a success holding an empty optional,
 * while a malformed one is a CliError. Since the readers shrink one shared list,
 * reject_unknown_arguments belongs after the last of them, when what remains was claimed by
 * nobody.
 */
#include "cli/src/automation/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace vistelo::cli {

bool take_flag(Invocation& inv, std::string_view flag) {
    const auto before = inv.args.size();
    // Every occurrence goes, so a repeated flag does not remain to be reported as an unknown
    // argument.
    std::erase_if(inv.args, [&](const std::string& a) { return a == flag; });
    return inv.args.size() != before;
}

// Takes the first occurrence only. {"--view", "fit", "--view", "actual"} yields "fit" and leaves
// the second pair in the list, where reject_unknown_arguments would report it. On a missing value
// the list is unchanged.
CliResult<std::optional<std::string>> take_option(Invocation& inv, std::string_view option) {
    const auto it = std::find(inv.args.begin(), inv.args.end(), option);
    if (it == inv.args.end()) return std::optional<std::string>{};
    const auto index = static_cast<std::size_t>(it - inv.args.begin());
    auto v = take_option_value(inv, index, option);
    if (!v) return std::unexpected(v.error());
    // take_option_value has succeeded, so an entry after the option exists and it + 2 is at most
    // end().
    inv.args.erase(it, it + 2);
    return std::optional<std::string>{std::move(*v)};
}

// Image here means anything found that is not a directory; the content is not examined. stat
// follows links, so a dangling link counts as not found, and a path of the wrong kind gets the
// same path_not_found. Both success and failure carry the resolved path, not the text as typed.
CliResult<std::string> check_existing_path(const std::filesystem::path& working_dir, std::string_view value,
                                           PathKind kind, std::string_view command) {
    const auto p = resolve_cli_path(working_dir, value);
    struct stat st{};
    const bool found = ::stat(p.c_str(), &st) == 0;
    const bool is_dir = found && S_ISDIR(st.st_mode);
    if (kind == PathKind::Image && found && !is_dir) return p.native();
    if (kind == PathKind::Directory && is_dir) return p.native();
    return std::unexpected(cli_error(command, "path_not_found",
                                     kind == PathKind::Image ? "Image path does not exist."
                                                             : "Directory path does not exist.",
                                     p.native()));
}

CliResult<std::string> take_required_path(Invocation& inv, std::string_view option, PathKind kind,
                                          std::string_view command) {
    auto v = take_option(inv, option);
    if (!v) return std::unexpected(v.error());
    // Only an absent option is missing. An empty value counts as given and resolves to the working
    // directory, which passes as a Directory but is refused as an Image.
    if (!*v) return std::unexpected(cli_error(command, "missing_argument", std::string(option) + " is required."));
    return check_existing_path(inv.working_dir, **v, kind, command);
}

// Optional refers to the option, not to the file: once given, the path must exist and be of the
// right kind.
CliResult<std::optional<std::string>> take_optional_path(Invocation& inv, std::string_view option, PathKind kind) {
    auto v = take_option(inv, option);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::string>{};
    auto p = check_existing_path(inv.working_dir, **v, kind, inv.command);
    if (!p) return std::unexpected(p.error());
    return std::optional<std::string>{std::move(*p)};
}

namespace {

// The shared readers report the command word "unknown" whatever the command.
template <class E>
CliResult<std::optional<E>> take_word(Invocation& inv, std::string_view option, std::string_view code,
                                      std::string_view message) {
    auto v = take_option(inv, option);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<E>{};
    auto e = automation::parse_word<E>(**v);
    if (!e) return std::unexpected(cli_error("unknown", code, message));
    return std::optional<E>{*e};
}

}  // namespace

CliResult<std::optional<automation::ViewMode>> take_view(Invocation& inv) {
    return take_word<automation::ViewMode>(inv, "--view", "invalid_view", "--view must be fit, actual, or center.");
}

CliResult<std::optional<automation::CompareMode>> take_mode(Invocation& inv) {
    return take_word<automation::CompareMode>(inv, "--mode", "invalid_mode",
                                              "--mode must be side-by-side, difference, or overlay.");
}

CliResult<void> reject_unknown_arguments(const std::vector<std::string>& rest, std::string_view command) {
    if (rest.empty()) return {};
    return std::unexpected(cli_error(command, "unknown_argument", "Unknown argument: " + rest.front()));
}

// Checks the whole text before converting, because strtod alone would also accept leading spaces,
// hexadecimal and trailing text. For "-1.5e3" the sign is skipped, two digits and an exponent are
// read, the end is reached and the result is -1500. Infinity and NaN are valid results, so a
// caller that needs a finite number must test for it.
std::optional<double> parse_decimal(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    const auto is_word = [&](std::string_view w) {
        return body.size() == w.size() && ::strncasecmp(body.data(), w.data(), w.size()) == 0;
    };
    if (!(is_word("inf") || is_word("infinity") || is_word("nan"))) {
        std::size_t i = 0, digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
        if (i < body.size() && body[i] == '.') {
            ++i;
            while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
        }
        // Digits on both sides of the point count together: "5." and ".5" pass, "." does not.
        if (digits == 0) return std::nullopt;
        if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
            ++i;
            if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
            const std::size_t exp_start = i;
            while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
            // An exponent mark needs at least one digit, so "1e" and "1e+" are refused.
            if (i == exp_start) return std::nullopt;
        }
        if (i != body.size()) return std::nullopt;
    }
    // The grammar is checked above; strtod (C locale) rounds to nearest and overflows to inf.
    const std::string copy(text);
    // The conversion uses the full text, sign included, from a copy because a string_view need not
    // end in a null character.
    return std::strtod(copy.c_str(), nullptr);
}

}  // namespace vistelo::cli
