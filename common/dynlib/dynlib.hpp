#pragma once
// Shared libraries that only some runs need, opened on first use rather than linked: every
// library linked in lengthens the dynamic loader's work before main() for every start.
#include <dlfcn.h>

#include <expected>
#include <string>

namespace vistelo::dynlib {

// The library by its soname, opened once for the life of the program (never closed).
std::expected<void*, std::string> open(const char* soname);

// Binds `out` to the library's symbol `name`; false (and `error` set) when it is missing.
template <class F>
bool bind(void* library, const char* name, F*& out, std::string& error) {
    out = reinterpret_cast<F*>(::dlsym(library, name));
    if (out == nullptr && error.empty()) error = std::string("the library has no ") + name;
    return out != nullptr;
}

}  // namespace vistelo::dynlib
