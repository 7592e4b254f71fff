#pragma once
// Entry of the desktop program: the per-run command key and the thread on which the
// application context is built.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistelo::startup {

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// ZeroMQ Z85: each 4-byte big-endian group becomes 5 characters. Size must be a multiple
// of 4; otherwise none.
std::optional<std::string> z85_encode(std::span<const unsigned char> bytes);

// 16 bytes of the system's random generator as 20 Z85 characters; made anew every start and
// kept only in memory.
std::expected<std::string, std::string> make_command_key();

// Runs `work` on a new thread with the given stack size and name and waits for it.
// The error is "unable to create thread with 8MiB stack: <system error>".
std::expected<void, std::string> run_on_thread_with_stack(const std::function<void()>& work,
                                                          std::size_t stack_size,
                                                          const char* name);

}  // namespace vistelo::startup
