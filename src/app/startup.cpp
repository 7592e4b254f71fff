/*
 * Makes a random printable key, and runs a piece of work to its end on a thread with a chosen
 * stack size. The key is raw random bytes passed through the base-85 encoder; the thread runner
 * blocks its caller until the work returns. Failures come back as values.
 */
#include "src/app/startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/paths/paths.hpp"

namespace vistelo::startup {

namespace {

constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

std::optional<std::string> z85_encode(std::span<const unsigned char> bytes) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Base-85 digits come out lowest first, so the group is filled from its end: bytes 0, 0,
        // 0, 86 give 86 = 1 * 85 + 1, hence "00011".
        for (int k = 4; k >= 0; --k) {
            group[k] = kZ85Alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::expected<std::string, std::string> make_command_key() {
    std::array<unsigned char, 16> bytes{};
    if (auto filled = paths::random_bytes(bytes); !filled) return std::unexpected(filled.error());
    // 16 is a multiple of 4, so the encoder cannot answer none here.
    return *z85_encode(bytes);
}

namespace {
struct ThreadStart {
    const std::function<void()>* work;
};
void* thread_main(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    (*start->work)();
    return nullptr;
}
}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(const std::function<void()>& work,
                                                          std::size_t stack_size,
                                                          const char* name) {
    pthread_attr_t attr;
    if (int err = ::pthread_attr_init(&attr); err != 0) {
        return std::unexpected("unable to create thread with 8MiB stack: " +
                               paths::os_error_text(err));
    }
    int err = ::pthread_attr_setstacksize(&attr, stack_size);
    // Lives in this frame and points at the caller's function; the join before returning keeps
    // both valid for the thread.
    ThreadStart start{&work};
    pthread_t thread{};
    // A refused stack size skips the creation, and its error goes on to the same report.
    if (err == 0) err = ::pthread_create(&thread, &attr, thread_main, &start);
    ::pthread_attr_destroy(&attr);
    if (err != 0) {
        return std::unexpected("unable to create thread with 8MiB stack: " +
                               paths::os_error_text(err));
    }
    if (name != nullptr) ::pthread_setname_np(thread, name);
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace vistelo::startup
