// probe DIR ARG...: exits 0 when a running instance took the message, 3 when it became the
// primary itself, 1 on error.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "src/shell/single_instance/single_instance.hpp"

using namespace vistelo::shell::single_instance;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    LaunchMessage m{std::filesystem::current_path().string(), {}};
    for (int i = 2; i < argc; ++i) m.args.emplace_back(argv[i]);
    auto r = acquire(argv[1], "probe", m, [](LaunchMessage) {});
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return std::holds_alternative<Forwarded>(*r) ? 0 : 3;
}
