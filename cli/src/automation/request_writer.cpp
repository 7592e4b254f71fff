#include "cli/src/automation/request_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "common/paths/paths.hpp"

namespace vistelo::cli {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameTries = 10000;

std::string milliseconds_text(const Platform& platform) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform.wall_now().time_since_epoch()).count();
    return std::to_string(ms < 0 ? 0 : ms);
}

std::string stem_of(const AutomationRequest& request) {
    const auto& label = request.global().label;
    if (label) {
        std::string s = sanitize_label(*label);
        if (!s.empty()) return s;
    }
    return std::string(automation::command_word(request));
}

std::string numbered(const std::string& base, int n) { return n == 1 ? base : base + "-" + std::to_string(n); }

// Writes all of `bytes` and closes the descriptor; the errno of the first failure, or 0.
int write_and_close(int fd, std::string_view bytes) {
    int err = paths::write_all(fd, bytes);
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

struct Claimed {
    int fd = -1;
    fs::path path;
    int n = 1;
};

// Creates "<base>[-n]<ext>" with O_EXCL, trying the next n on a clash.
std::expected<Claimed, std::pair<int, fs::path>> claim(const fs::path& folder, const std::string& base,
                                                       std::string_view ext, int first = 1) {
    for (int n = first; n < first + kMaxNameTries; ++n) {
        fs::path p = folder / (numbered(base, n) + std::string(ext));
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return Claimed{fd, std::move(p), n};
        if (errno != EEXIST) return std::unexpected(std::pair{errno, std::move(p)});
    }
    return std::unexpected(std::pair{EEXIST, folder / (base + std::string(ext))});
}

// Gives the temp marker its final name without replacing a marker that is already there.
int publish_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::expected<fs::path, std::string> absolute_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    if (ec) return std::unexpected(paths::os_error_text(ec.value()));
    return abs;
}

}  // namespace

std::string sanitize_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (out.size() == 40) break;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (keep) out.push_back(c);
    }
    return out;
}

CliResult<WrittenRequest> write_request(const AutomationRequest& request, const Platform& platform) {
    const std::string command(automation::command_word(request));
    const GlobalOptions& global = request.global();

    // The request folder, absolute so every path handed on names the same file from any folder.
    // The cache's own is used only when no other user can write to it or the folders above it.
    std::expected<fs::path, std::string> folder =
        global.output_dir ? absolute_dir(*global.output_dir) : paths::private_cache_dir("automation-requests");
    if (folder && global.output_dir) {
        if (auto made = paths::ensure_dir(*folder); !made) folder = std::unexpected(made.error());
    }
    if (!folder)
        return std::unexpected(
            cli_error(command, "output_dir_unavailable", "Unable to create automation request directory: " + folder.error()));

    // Claim the request name; the ACK path follows the name that was claimed.
    const std::string stem = stem_of(request);
    auto claimed = claim(*folder, milliseconds_text(platform) + "-" + stem, ".json");
    if (!claimed)
        return std::unexpected(cli_error(command, "request_write_failed",
                                         "Unable to write automation request: " + paths::os_error_text(claimed.error().first),
                                         claimed.error().second.native()));
    WrittenRequest written{claimed->path, std::nullopt};

    // The copy that is stored carries the ACK path; a stale file there is ours to remove.
    AutomationRequest copy = request;
    if (global.wait) {
        fs::path ack = automation::ack_path_beside(written.request_path.native());
        ::unlink(ack.c_str());
        copy.global().ack_path = ack.native();
        written.ack_path = std::move(ack);
    }

    // Encode and write; on failure nothing half-written is left behind.
    auto bytes = automation::request_to_pretty_json(copy);
    if (!bytes) {
        ::close(claimed->fd);
        ::unlink(written.request_path.c_str());
        return std::unexpected(
            cli_error(command, "request_encode_failed", "Unable to encode automation request: " + bytes.error()));
    }
    if (const int err = write_and_close(claimed->fd, *bytes); err != 0) {
        ::unlink(written.request_path.c_str());
        return std::unexpected(cli_error(command, "request_write_failed",
                                         "Unable to write automation request: " + paths::os_error_text(err),
                                         written.request_path.native()));
    }

    // The hand-off folder, always under the cache root, and private like the request folder.
    auto handoffs = paths::private_cache_dir("automation-requests/handoffs");
    if (!handoffs)
        return std::unexpected(cli_error(command, "handoff_dir_unavailable",
                                         "Unable to create automation handoff directory: " + handoffs.error()));

    // Write the temp marker, then publish it under a name no other marker holds.
    const std::string marker_base =
        milliseconds_text(platform) + "-" + std::to_string(::getpid()) + "-" + stem;
    auto temp = claim(*handoffs, marker_base, ".handoff.tmp");
    if (!temp)
        return std::unexpected(cli_error(command, "handoff_write_failed",
                                         "Unable to write automation handoff: " + paths::os_error_text(temp.error().first),
                                         (*handoffs / (marker_base + ".handoff")).native()));
    fs::path marker = *handoffs / (numbered(marker_base, temp->n) + ".handoff");
    if (const int err = write_and_close(temp->fd, written.request_path.native()); err != 0) {
        ::unlink(temp->path.c_str());
        return std::unexpected(cli_error(command, "handoff_write_failed",
                                         "Unable to write automation handoff: " + paths::os_error_text(err),
                                         marker.native()));
    }
    int err = EEXIST;
    for (int n = temp->n; n < temp->n + kMaxNameTries && err == EEXIST; ++n) {
        marker = *handoffs / (numbered(marker_base, n) + ".handoff");
        err = publish_no_replace(temp->path, marker);
    }
    if (err != 0) {
        ::unlink(temp->path.c_str());
        return std::unexpected(cli_error(command, "handoff_write_failed",
                                         "Unable to publish automation handoff: " + paths::os_error_text(err),
                                         marker.native()));
    }
    return written;
}

}  // namespace vistelo::cli
