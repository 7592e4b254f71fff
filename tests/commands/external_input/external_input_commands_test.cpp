/*
 * Runs the external input commands through the dispatcher with JSON text in and out, so that
 * argument parsing, answer format and error wording are tested together. A harness is built from
 * the registration function, and its answers are compared as whole strings, with failures carrying
 * an "error: " prefix.
 */
#include "src/commands/external_input/external_input_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/json.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/commands/scanner/fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::external_input {
namespace {

using testing::CommandHarness;
using testing::make_file;
using testing::TempDir;

// Temporary paths go into JSON arguments and expected answers, so they are escaped by the JSON
// writer and not just wrapped in quotes.
std::string quoted(const std::string& s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

TEST(ExternalInputCommands, AnswerThroughTheDispatcher) {
    TempDir dir;
    make_file(dir / "f" / "a.png");
    make_file(dir / "f" / "b.png");
    const std::string f = (dir / "f").string();
    const std::string a = testing::joined(dir / "f", "a.png");
    CommandHarness h(register_external_input_commands);

    // One folder, one image and one path that does not exist, which is only counted and not named
    // in the answer.
    EXPECT_EQ(h.call("classify_external_paths", R"({"paths":[)" + quoted(f) + "," + quoted(a) + R"(,"/nope"]})"),
              R"({"folders":[)" + quoted(f) + R"(],"images":[)" + quoted(a) + R"(],"rejected_count":1})");
    // The folder holds a.png and b.png; limit 1 keeps the first by name.
    EXPECT_EQ(h.call("list_images_in_folders", R"({"folders":[)" + quoted(f) + R"(],"limit":1})"),
              "[" + quoted(a) + "]");
    EXPECT_EQ(h.call("save_clipboard_image_to_temp", "{}"), "null");
}

TEST(ExternalInputCommands, ArgumentErrorsNameKeyAndCommand) {
    CommandHarness h(register_external_input_commands);
    // One case each for a wrong type, a missing key and a negative number where an unsigned one is
    // expected.
    const struct {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"classify_external_paths", R"({"paths":"/x"})",
         "invalid args `paths` for command `classify_external_paths`: invalid type: string \"/x\", expected a "
         "sequence"},
        {"list_images_in_folders", R"({"folders":[]})",
         "invalid args `limit` for command `list_images_in_folders`: command list_images_in_folders missing "
         "required key limit"},
        {"list_images_in_folders", R"({"folders":[],"limit":-9})",
         "invalid args `limit` for command `list_images_in_folders`: invalid value: integer `-9`, expected usize"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), std::string("error: ") + c.error) << c.name;
}

}  // namespace
}  // namespace vistelo::external_input
