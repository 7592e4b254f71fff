/*
 * Opens a library with dlopen and copies each address dlsym finds into the caller's pointer,
 * stopping at the first missing symbol.
 */
#include "common/dynlib/dynlib.hpp"

#include <dlfcn.h>

namespace vistelo::dynlib {

std::expected<void, std::string> load(const char* soname, std::initializer_list<Symbol> symbols) {
    // RTLD_NOW resolves the library's undefined functions here, so an unmet dependency fails this
    // call instead of a later one.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected(std::string("cannot load ") + soname + (why ? std::string(": ") + why : std::string()));
    }
    for (const Symbol& symbol : symbols) {
        void* address = ::dlsym(library, symbol.name());
        if (address == nullptr) return std::unexpected(std::string(soname) + " has no " + symbol.name());
        symbol.set(address);
    }
    return {};
}

}  // namespace vistelo::dynlib
