#include "common/dynlib/dynlib.hpp"

namespace vistelo::dynlib {

std::expected<void*, std::string> open(const char* soname) {
    if (void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return library;
    const char* why = ::dlerror();
    return std::unexpected(std::string("cannot load ") + soname + (why ? std::string(": ") + why : std::string()));
}

}  // namespace vistelo::dynlib
