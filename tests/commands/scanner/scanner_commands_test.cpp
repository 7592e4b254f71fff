/*
 * Sends the scanner commands through a real dispatcher and checks the text that comes back. The
 * first test follows successful calls and one command error; the second checks that arguments of a
 * wrong kind are rejected with the key and command named. The harness puts "error: " before each
 * rejection, so answers and errors are compared as the same kind of text.
 */
#include "src/commands/scanner/scanner_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/json.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/commands/scanner/fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::scanner {
namespace {

using testing::CommandHarness;
using testing::make_file;
using testing::TempDir;

// The result includes its quotation marks and escapes, so it can be pasted into the argument text
// as a complete JSON string.
std::string quoted(const std::filesystem::path& p) {
    std::string out;
    json::write_string(out, p.string());
    return out;
}

TEST(ScannerCommands, AnswerThroughTheDispatcher) {
    TempDir dir;
    make_file(dir / "f" / "a.png");
    make_file(dir / "f" / "sub" / "b.png");
    CommandHarness h(register_scanner_commands);
    const std::string f = quoted(dir / "f");

    auto answer = h.call("scan_folder", R"({"folder":)" + f + R"(,"sortMode":"name"})");
    ASSERT_TRUE(answer);
    // Only a.png counts, because this command does not enter sub.
    EXPECT_EQ(json::parse(*answer)->as_array().size(), 1u);

    answer = h.call("scan_compare_folder", R"({"folder":)" + f + R"(,"sortMode":"natural","recursive":true})");
    ASSERT_TRUE(answer);
    // The recursive scan also finds sub/b.png, so it sees 2 files. A limit that is left out
    // becomes 5000, and the next call shows that null means the same.
    EXPECT_TRUE(answer->ends_with(R"("truncated":false,"total_seen":2,"limit":5000})")) << *answer;
    answer = h.call("scan_compare_folder",
                    R"({"folder":)" + f + R"(,"sortMode":"natural","recursive":true,"limit":null})");
    EXPECT_TRUE(answer->ends_with(R"("limit":5000})")) << *answer;
    answer = h.call("scan_compare_folder",
                    R"({"folder":)" + f + R"(,"sortMode":"natural","recursive":true,"limit":1})");
    // With a limit of 1 the answer is marked truncated, yet total_seen still counts both files.
    EXPECT_TRUE(answer->ends_with(R"("truncated":true,"total_seen":2,"limit":1})")) << *answer;

    answer = h.call("scan_tree_children", R"({"folder":)" + f + "}");
    EXPECT_TRUE(answer->starts_with(R"([{"entry_type":"folder")")) << *answer;
    // The scan's own error text passes through unchanged behind the prefix.
    EXPECT_EQ(h.call("scan_tree_children", R"({"folder":)" + quoted(dir / "f" / "a.png") + "}"),
              "error: Not a directory");

    EXPECT_EQ(h.call("get_parent_folder", R"({"folder":"/Photos/2024"})"), R"("/Photos")");
    // A root has no parent, and that none is answered as JSON null.
    EXPECT_EQ(h.call("get_parent_folder", R"({"folder":"/"})"), "null");
}

TEST(ScannerCommands, ArgumentErrorsNameKeyAndCommand) {
    CommandHarness h(register_scanner_commands);
    // Each row breaks one argument: a missing key, a negative number, a fraction, a text for a
    // boolean, and null for a text. The errors come from argument conversion, so the folder /x
    // need not exist.
    const struct {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"scan_folder", R"({"folder":"/x"})",
         "invalid args `sortMode` for command `scan_folder`: command scan_folder missing required key sortMode"},
        {"scan_compare_folder", R"({"folder":"/x","sortMode":"name","recursive":true,"limit":-1})",
         "invalid args `limit` for command `scan_compare_folder`: invalid value: integer `-1`, expected usize"},
        {"scan_compare_folder", R"({"folder":"/x","sortMode":"name","recursive":true,"limit":1.5})",
         "invalid args `limit` for command `scan_compare_folder`: invalid type: floating point `1.5`, expected usize"},
        {"scan_compare_folder", R"({"folder":"/x","sortMode":"name","recursive":"yes"})",
         "invalid args `recursive` for command `scan_compare_folder`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"get_parent_folder", R"({"folder":null})",
         "invalid args `folder` for command `get_parent_folder`: invalid type: null, expected a string"},
    };
    // A declined command name would give none, which equals no text, so it fails here as well.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), std::string("error: ") + c.error) << c.name;
}

}  // namespace
}  // namespace vistelo::scanner
