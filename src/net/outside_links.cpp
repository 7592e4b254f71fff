/*
 * Checks a link and hands it to a separate opener process. outside_url returns the text to pass to
 * launch_url_opener, which does no checking of its own, so callers must go through the first.
 */
#include "src/net/outside_links.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/net/url.hpp"

extern char** environ;

namespace vistelo::net {

std::expected<std::string, std::string> outside_url(std::string_view text) {
    auto url = net::parse_url(text::trim_unicode_white_space(text));
    if (!url) return std::unexpected("Invalid URL");
    if (url->scheme != "http" && url->scheme != "https")
        return std::unexpected("Only http and https URLs can be opened");
    return url->href();
}

std::expected<void, std::string> launch_url_opener(const std::string& url, const char* program) {
    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // The opener is the user's program, not ours: it gets the user's own umask back.
    const mode_t ours = ::umask(paths::user_umask());
    // posix_spawnp returns the error number itself instead of setting errno, so `err` goes
    // straight to strerror.
    const int err = posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
    ::umask(ours);
    if (err != 0)
        return std::unexpected(std::string("Failed to open URL: ") + std::strerror(err));
    // Without waitpid the ended opener would remain a zombie; the pid is copied because this frame
    // is gone by then.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace vistelo::net
