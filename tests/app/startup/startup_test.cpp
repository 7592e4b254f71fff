/*
 * Checks four independent helpers: the one-line version answer, Z85 encoding, the command key made
 * of Z85 characters, and running a function on a thread with a chosen stack size. make_command_key
 * and run_on_thread_with_stack return a result whose error text the tests print or compare.
 */
#include "src/app/startup.hpp"

#include "common/product/product.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <set>
#include <vector>

namespace vistelo::startup {
namespace {

struct VersionCase {
    std::vector<std::string_view> args;
    // nullopt means the arguments are not a version question, so the program goes on to run
    // normally.
    std::optional<std::string> line;
};

TEST(VersionAnswer, ExactWordsAnswerAndEverythingElseRuns) {
    const std::string plain = "Vistelo 1.3.5\n";
    const std::string json = "{\"name\":\"Vistelo\",\"ok\":true,\"version\":\"1.3.5\"}\n";
    // A match needs exactly one version word and at most one "--json", on either side of it, and
    // nothing else. Case and blanks count: "-v" and "--version " are refused.
    const std::vector<VersionCase> cases = {
        {{"-V"}, plain},
        {{"version"}, plain},
        {{"--version"}, plain},
        {{"--json", "version"}, json},
        {{"version", "--json"}, json},
        {{"-V", "--json"}, json},
        {{"--json", "--version"}, json},
        {{}, std::nullopt},
        {{"-v"}, std::nullopt},
        {{"--JSON", "-V"}, std::nullopt},
        {{"--version", "x"}, std::nullopt},
        {{"--json"}, std::nullopt},
        {{"--json", "--json"}, std::nullopt},
        {{"-V", "-V"}, std::nullopt},
        {{"-V", "--json", "x"}, std::nullopt},
        {{"Version"}, std::nullopt},
        {{"--version "}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(product::version_answer(c.args), c.line) << "args: " << joined;
    }
}

TEST(Z85, EncodesTheReferenceVectorAndRefusesPartialGroups) {
    const std::array<unsigned char, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
    const std::array<unsigned char, 4> zeros{};
    EXPECT_EQ(z85_encode(zeros), "00000");
    // The four bytes are read as one big-endian number, here 4294967295. Divided by 85^4 =
    // 52200625 it gives 82, and character 82 of the alphabet is '%'.
    const std::array<unsigned char, 4> ones = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(z85_encode(ones), "%nSc0");
    // Z85 turns groups of 4 bytes into 5 characters and has no padding, so 3 bytes cannot be
    // encoded.
    const std::array<unsigned char, 3> odd{};
    EXPECT_EQ(z85_encode(odd), std::nullopt);
}

TEST(CommandKey, TwentyZ85CharactersNewEachTime) {
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto key = make_command_key();
        ASSERT_TRUE(key) << key.error();
        // Twenty characters are four groups of five, which is 16 bytes before encoding.
        ASSERT_EQ(key->size(), 20u);
        EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos) << *key;
        seen.insert(*key);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ContextThread, RunsWithTheRequestedStackAndJoins) {
    std::size_t stack = 0;
    bool ran = false;
    auto result = run_on_thread_with_stack(
        [&] {
            pthread_attr_t attr;
            // Asks for the attributes of the running thread, not the requested ones. A failed
            // ASSERT leaves only this lambda, and `ran` then stays false and fails the test below.
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
            ran = true;
        },
        kContextThreadStack, "gen-app-context");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(ran);  // joined: the write is visible without synchronisation
    // At least, not equal: the system may give more than was asked for.
    EXPECT_GE(stack, kContextThreadStack);
}

TEST(ContextThread, ImpossibleStackIsReportedWithTheFixedText) {
    // Smaller than PTHREAD_STACK_MIN: the attribute is refused before any thread exists.
    auto result = run_on_thread_with_stack([] { FAIL() << "must not run"; }, 1, "x");
    ASSERT_FALSE(result);
    // The text says 8MiB although 1 byte was requested. Only the start is compared, as the
    // system's reason follows it.
    EXPECT_TRUE(result.error().starts_with("unable to create thread with 8MiB stack: "))
        << result.error();
}

}  // namespace
}  // namespace vistelo::startup
