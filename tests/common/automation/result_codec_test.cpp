// The acknowledgement codec: the object form the desktop writes, the positional array form,
// and the pretty JSON text shared by the console output and the acknowledgement file.
#include <gtest/gtest.h>

#include "common/automation/result.hpp"

namespace vistelo::automation {
namespace {

// The record that both sample texts below spell out. error_code and path stay unset, which the
// texts write as null, and the metrics go in as diff then count, so sorted() brings them into the
// key order that decoded metrics have.
AutomationResult sample() {
    AutomationResult r;
    r.ok = true;
    r.command = "compare";
    r.workspace = "compare";
    r.message = "Compared.";
    r.artifacts = {"/out/a.png"};
    r.metrics = json::Value::object();
    r.metrics.add("diff", json::Value(0.25));
    r.metrics.add("count", json::Value(3));
    r.warnings = {"slow"};
    return r;
}

const char* kSampleObject =
    R"({"ok":true,"command":"compare","workspace":"compare","message":"Compared.","artifacts":["/out/a.png"],)"
    R"("metrics":{"diff":0.25,"count":3},"warnings":["slow"],"error_code":null,"path":null})";
// Each value sits at the place its key has in kSampleObject, nine in all. An unset optional is
// still written as null here, because leaving it out would shift whatever follows it.
const char* kSampleArray =
    R"([true,"compare","compare","Compared.",["/out/a.png"],{"diff":0.25,"count":3},["slow"],null,null])";

TEST(AckDecode, ObjectAndArrayFormsGiveTheSameRecord) {
    auto from_object = decode_automation_result(kSampleObject);
    // Blanks and line ends around the text are plain JSON whitespace, so decoding has to pass over
    // them at both ends instead of reporting trailing characters.
    auto from_array = decode_automation_result(std::string("\n ") + kSampleArray + " \r\n");
    ASSERT_TRUE(from_object.has_value()) << from_object.error().text();
    ASSERT_TRUE(from_array.has_value()) << from_array.error().text();
    EXPECT_EQ(*from_object, *from_array);
    EXPECT_EQ(from_object->metrics, sample().metrics.sorted());
    // Metrics are held by key; the last of a repeated key wins.
    auto dup = decode_automation_result(
        R"({"ok":false,"command":"pin","message":"m","artifacts":[],"metrics":{"b":1,"a":2,"b":3},"warnings":[]})");
    ASSERT_TRUE(dup.has_value());
    // b is read as 1 and later as 3, with a between them: the 3 stays, and the members come out in
    // key order rather than in reading order.
    EXPECT_EQ(json::write_compact(dup->metrics), R"({"a":2,"b":3})");
    // Optional keys may be left out of the object; unknown keys are skipped whatever they hold.
    EXPECT_EQ(dup->workspace, std::nullopt);
    EXPECT_EQ(dup->error_code, std::nullopt);
    // The unknown key comes first and holds containers within containers, so the skip must end
    // exactly at its last bracket for ok to be found next.
    auto extra = decode_automation_result(
        R"({"zzz":[{"deep":[1,{"x":null}]}],"ok":true,"command":"show","message":"m","artifacts":[],"metrics":{},"warnings":[],"path":"/p"})");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->path, "/p");
    // In the array form a null at an optional place, such as the third for workspace, reads the
    // same as a key left out of the object form.
    auto nulls = decode_automation_result(R"([false,"show",null,"m",[],{},[],null,null])");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->ok);
    EXPECT_EQ(nulls->workspace, std::nullopt);
}

// One refused text and the complete error it must give, so a change in wording or in counting
// columns fails the test.
struct Fault {
    std::string text;
    std::string error;  // full text, position included
};

TEST(AckDecode, FaultsNameWhereDecodingStopped) {
    // All nine values without the closing bracket, 37 characters long. A suffix therefore starts
    // at column 38: with ",5]" the comma is 38 and the surplus 5 is reported at 39.
    const std::string nine_then = R"([true,"c",null,"m",[],{},[],null,null)";
    // A wrong scalar is reported at its last character, a wrong container just before it opens. In
    // {"ok":"yes"} the closing quote of "yes" is column 11, while in {"ok":true,"metrics":[]} the
    // bracket is column 22 and the error says 21.
    const std::vector<Fault> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {"5", "invalid type: integer `5`, expected struct AutomationResult at line 1 column 1"},
        {R"("ok")", "invalid type: string \"ok\", expected struct AutomationResult at line 1 column 4"},
        {R"({"ok":true,"command":"c","message":"m","artifacts":[],"metrics":{}})",
         "missing field `warnings` at line 1 column 67"},
        {R"({"ok":true,"ok":false})", "duplicate field `ok` at line 1 column 15"},
        {R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
        {R"({"ok":true,"metrics":[]})", "invalid type: sequence, expected a map at line 1 column 21"},
        {R"({"ok":true,"artifacts":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 26"},
        {R"({"ok":true,"warnings":[1]})", "invalid type: integer `1`, expected a string at line 1 column 24"},
        {std::string(kSampleObject) + "x",
         "trailing characters at line 1 column " + std::to_string(std::string_view(kSampleObject).size() + 1)},
        {R"({"ok":true,})", "trailing comma at line 1 column 12"},
        {"[]", "invalid length 0, expected struct AutomationResult with 9 elements at line 1 column 1"},
        {R"([true,"pin",null])", "invalid length 3, expected struct AutomationResult with 9 elements at line 1 column 16"},
        {R"([true,"c",null,"m",[],{},[],null])",
         "invalid length 8, expected struct AutomationResult with 9 elements at line 1 column 32"},
        {nine_then + ",5]", "trailing characters at line 1 column 39"},
        {nine_then + ",]", "trailing comma at line 1 column 39"},
        {nine_then + " x", "trailing characters at line 1 column 39"},
        {nine_then, "EOF while parsing a list at line 1 column 37"},
        {nine_then + "]]", "trailing characters at line 1 column 39"},
        {R"(["x"])", "invalid type: string \"x\", expected a boolean at line 1 column 4"},
        {R"([true,null])", "invalid type: null, expected a string at line 1 column 10"},
        {R"([true,"c",null,"m",[],[],[],null,null])", "invalid type: sequence, expected a map at line 1 column 22"},
        {"[true", "EOF while parsing a list at line 1 column 5"},
        {"[true,", "EOF while parsing a value at line 1 column 6"},
        {"[true,]", "trailing comma at line 1 column 7"},
        {"[true x", "expected `,` or `]` at line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_automation_result(c.text);
        // An unexpected success must end the test here, since error() may not be called on a
        // result that holds a value.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), c.error);
    }
    // Nesting of 128 levels, the record counting as the first, is refused.
    const std::string deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    // x is no field of the record, so this also shows that depth is counted inside a value that is
    // only being skipped. The message is compared without its position.
    EXPECT_TRUE(decode_automation_result(deep).error().message == "recursion limit exceeded");
    EXPECT_EQ(result_length_error(4).message, "invalid length 4, expected struct AutomationResult with 9 elements");
}

// The metrics are added as b, a, c and written as a, b, c, and the nested z and y swap too, so
// sorting reaches into inner objects. The elements of the array keep their order.
TEST(ResultJson, PrettyTextKeepsFieldOrderSortsMetricsAndWritesNumbersExactly) {
    AutomationResult r;
    r.ok = true;
    r.command = "compare";
    r.message = "two\nlines \"q\" \x01";
    r.metrics = json::Value::object();
    r.metrics.add("b", json::Value(1e16));
    r.metrics.add("a", json::Value(json::Array{json::Value(1), json::Value(100.0), json::Value(1e-6)}));
    json::Value nested = json::Value::object();
    nested.add("z", json::Value(1));
    nested.add("y", json::Value(nullptr));
    r.metrics.add("c", nested);
    const std::string expected = R"({
  "ok": true,
  "command": "compare",
  "workspace": null,
  "message": "two\nlines \"q\" \u0001",
  "artifacts": [],
  "metrics": {
    "a": [
      1,
      100.0,
      1e-6
    ],
    "b": 1e+16,
    "c": {
      "y": null,
      "z": 1
    }
  },
  "warnings": [],
  "error_code": null,
  "path": null
})";
    // The whole text is compared, so indentation, the .0 that marks 100.0 as a float and the null
    // written for each unset optional are all fixed by it.
    EXPECT_EQ(result_to_pretty_json(r).value(), expected);
    // What the desktop writes, the client reads back unchanged.
    EXPECT_EQ(decode_automation_result(expected).value(), (AutomationResult{r.ok, r.command, {}, r.message, {},
                                                                             r.metrics.sorted(), {}, {}, {}}));
    // The byte 0xFF cannot occur in UTF-8, so there is no valid JSON text for this message and the
    // writer has to return an error.
    r.message = "bad \xff";
    EXPECT_FALSE(result_to_pretty_json(r).has_value());
}

}  // namespace
}  // namespace vistelo::automation
