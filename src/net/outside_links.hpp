#pragma once
// Outside links: only http and https leave the program, in the parser's normalised form,
// through the desktop's opener (`xdg-open`, found on PATH, so tests put a fake one first).
#include <expected>
#include <string>
#include <string_view>

namespace vistelo::net {

// Trimmed of Unicode white space and parsed; "Invalid URL" or "Only http and https URLs can
// be opened" when it may not leave.
std::expected<std::string, std::string> outside_url(std::string_view text);

// Starts `program URL` (argv, no shell) and reaps it on a thread; does not wait for it.
// "Failed to open URL: " + the system's text when it cannot be started.
std::expected<void, std::string> launch_url_opener(const std::string& url, const char* program = "xdg-open");

}  // namespace vistelo::net
