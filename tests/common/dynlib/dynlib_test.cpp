/*
 * Loads a shared library by name, binds a function from it to a typed pointer and checks the
 * result or the error text. One row succeeds, one names an absent library and one an absent
 * function, so both failures are told apart.
 */
#include "common/dynlib/dynlib.hpp"

#include <gtest/gtest.h>

namespace vistelo::dynlib {
namespace {

using VersionFn = const char* (*)();

TEST(Dynlib, BindsEveryNamedFunctionOrSaysWhatIsMissing) {
    const struct {
        const char* soname;
        const char* symbol;
        const char* error;  // nullptr: loads
    } cases[] = {
        {"libz.so.1", "zlibVersion", nullptr},
        {"libvistelo-absent.so.9", "zlibVersion", "cannot load libvistelo-absent.so.9"},
        {"libz.so.1", "vistelo_absent_function", "libz.so.1 has no vistelo_absent_function"},
    };
    for (const auto& c : cases) {
        VersionFn version = nullptr;
        // The pointer is passed along with its symbol name and load fills it in, which is why
        // version must be declared before the call and is usable only after success.
        auto loaded = load(c.soname, {{c.symbol, version}});
        if (c.error == nullptr) {
            ASSERT_TRUE(loaded) << loaded.error();
            ASSERT_NE(version, nullptr);
            EXPECT_EQ(std::string(version()).substr(0, 2), "1.") << "the bound pointer calls the library";
        } else {
            ASSERT_FALSE(loaded) << c.soname << " " << c.symbol;
            EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
        }
    }
}

}  // namespace
}  // namespace vistelo::dynlib
