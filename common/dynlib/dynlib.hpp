#pragma once
// Shared libraries that only some runs need, opened on first use rather than linked: every
// library linked in lengthens the dynamic loader's work before main() for every start.
#include <cstring>
#include <expected>
#include <initializer_list>
#include <string>

namespace vistelo::dynlib {

// One function to bind: its name in the library and the pointer that receives it.
class Symbol {
public:
    template <class F>
    Symbol(const char* name, F*& slot) : name_(name), slot_(&slot), size_(sizeof slot) {}
    const char* name() const { return name_; }
    // Stores the address dlsym answered into the typed pointer.
    void set(void* address) const { std::memcpy(slot_, &address, size_); }

private:
    const char* name_;
    void* slot_;
    std::size_t size_;
};

// Opens the library by its soname (for the life of the program) and binds every symbol; the
// error names the library and what is missing.
std::expected<void, std::string> load(const char* soname, std::initializer_list<Symbol> symbols);

}  // namespace vistelo::dynlib
