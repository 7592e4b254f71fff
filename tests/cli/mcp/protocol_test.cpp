// Request lines and the exact lines the server answers them with, the line loop over a pipe,
// and the shape of a tool-call result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/src/mcp_stdio/server.hpp"
#include "common/json/json.hpp"

namespace vistelo::cli::mcp {
namespace {

using automation::AutomationResult;

// Records each tool call and answers with a fixed result.
struct StubTools {
    // One entry per call: name, compact arguments and folder, joined by single blanks. An empty
    // name therefore yields an entry that begins with a blank.
    std::vector<std::string> calls;
    // The callback captures `this`, so the stub must stay alive, and at the same address, for as
    // long as the context is used.
    ServerContext context() {
        ServerContext c;
        c.working_folder = "/work/here";
        c.call_tool = [this](std::string_view name, const json::Value& arguments, const std::filesystem::path& folder) {
            calls.push_back(std::string(name) + " " + json::write_compact(arguments) + " " + folder.native());
            AutomationResult r;
            // Any other name gives a failed result, which lets a test reach the isError branch
            // without a second stub.
            r.ok = name == "vistelo_show";
            r.command = "show";
            r.message = "Shown.";
            return r;
        };
        return c;
    }
};

// An empty string stands for "no answer". It cannot be confused with a real one, since written
// JSON has at least one character.
std::string answer(std::string_view line, const ServerContext& context) {
    auto response = handle_line(line, context);
    return response ? json::write_compact(*response) : std::string();
}

// Compared byte for byte, so a change to the protocol version, the description or the program's
// version must be repeated here. The client's requested protocol version does not alter it: the
// case below asks for another one and gets this text.
constexpr std::string_view kInitialize =
    R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":)"
    R"({"description":"Local visual workspace automation for Vistelo","name":"vistelo","version":"1.3.5"}})";

struct LineCase {
    std::string line;
    std::string want;  // empty: nothing is written
};

// The description is placed inside a JSON string without escaping, so the caller passes it already
// escaped: four backslashes in the C++ source become two in the answer and one in the decoded
// message. The line is fixed at 1 because each request is a single line.
std::string parse_error(std::string_view description, int column) {
    return R"({"error":{"code":-32700,"message":"Parse error: )" + std::string(description) + " at line 1 column " +
           std::to_string(column) + R"("},"id":null,"jsonrpc":"2.0"})";
}

TEST(McpProtocol, EachLineGetsTheAnswerOfItsKind) {
    // These two values sit on either side of the nesting limit: 127 open brackets are read and,
    // being an array, get no answer, while 128 are refused.
    const std::string deep_open(128, '['), deep_close(128, ']');
    const std::string nested_ok = std::string(127, '[') + std::string(127, ']');
    // Columns count from 1. In the case of two objects on one line, the first object takes 24
    // characters and the blank is the 25th, so the trailing text starts at 26. Where input ends
    // too early, the column is the length of the line, as with 37 for the unclosed notification.
    const std::vector<LineCase> cases = {
        // Nothing to answer: blanks, notifications, values without members, responses without id.
        {"", ""},
        {" \t \xC2\xA0 \xE2\x80\x83 ", ""},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
        {"[]", ""},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", ""},
        {"42", ""},
        {"{}", ""},
        {R"({"jsonrpc":"2.0","result":{}})", ""},
        {nested_ok, ""},
        // Answered methods; "jsonrpc" is neither needed nor checked.
        {R"({"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping","extra":[1,2]})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"id":2,"jsonrpc":"2.0","result":)" + std::string(kInitialize) + "}"},
        // The id comes back as the reader holds it.
        {R"({"id":1.0,"method":"ping"})", R"({"id":1.0,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1e3,"method":"ping"})", R"({"id":1000.0,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":18446744073709551615,"method":"ping"})", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-7,"method":"ping"})", R"({"id":-7,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"b":1,"a":[{"d":0,"c":1}]},"method":"ping"})",
         R"({"id":{"a":[{"c":1,"d":0}],"b":1},"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"é\u0001/","method":"ping"})", R"({"id":"é\u0001/","jsonrpc":"2.0","result":{}})"},
        // A repeated key: the last value wins.
        {R"({"id":1,"id":2,"method":"nope","method":"ping"})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        // Unknown, misspelt, absent or non-string methods.
        {R"({"id":"a","method":"Ping"})", R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"id":7})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":7,"method":3})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":8,"jsonrpc":"2.0"})"},
        // Line endings and Unicode white space around the message.
        {"{\"id\":3,\"method\":\"ping\"}\r", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
        {"\xE3\x80\x80{\"id\":3,\"method\":\"ping\"}\xE2\x80\xA8\r", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
        // Lines that are not one JSON value, notifications included.
        {"x", parse_error("expected value", 1)},
        {"\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}", parse_error("expected value", 1)},
        {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", parse_error("trailing characters", 26)},
        {R"({"method":"notifications/initialized")", parse_error("EOF while parsing an object", 37)},
        {R"({"id":tru})", parse_error("expected ident", 10)},
        {R"({"id":1,})", parse_error("trailing comma", 9)},
        {"{\"id\":\"a\rb\"}", parse_error("control character (\\\\u0000-\\\\u001F) found while parsing a string", 9)},
        {R"({"id":1e999})", parse_error("number out of range", 11)},
    };
    StubTools stub;
    const ServerContext context = stub.context();
    // All the cases share one context, and the line itself is printed on failure to tell which
    // case it was.
    for (const auto& c : cases) EXPECT_EQ(answer(c.line, context), c.want) << c.line;
    EXPECT_TRUE(stub.calls.empty());

    // Only the start is compared, so the column at which the reader gives up is left open.
    const std::string deep = answer(deep_open + deep_close, context);
    EXPECT_TRUE(deep.starts_with(R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1)"))
        << deep;
}

TEST(McpProtocol, AnswersDoNotDependOnEarlierMessages) {
    StubTools stub;
    const ServerContext context = stub.context();
    const std::string init = R"({"id":1,"method":"initialize"})";
    const std::string list = R"({"id":1,"method":"tools/list"})";
    // handle_line receives the line and a constant context, with no record of a session, so a
    // repeated initialize must give the same bytes and not an error.
    EXPECT_EQ(answer(init, context), answer(init, context));
    const std::string tools = answer(list, context);
    EXPECT_EQ(tools, answer(list, context));
    // The prefix fixes the envelope and the first key of the first tool, not the tool list itself,
    // which may grow without touching this test.
    EXPECT_TRUE(tools.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":)")) << tools;
}

TEST(McpProtocol, ToolCallParamsAreCheckedBeforeAnyToolRuns) {
    const std::string refused =
        R"({"error":{"code":-32602,"message":"tools/call requires a tool name and arguments."},"id":5,"jsonrpc":"2.0"})";
    StubTools stub;
    const ServerContext context = stub.context();
    // Each fragment brings its own leading comma, so the empty one leaves params out altogether.
    // With `,"params":null` the line becomes {"id":5,"method":"tools/call","params":null}.
    // Arguments that are present must be an object, null included among the refused values,
    // whereas leaving them out is accepted further down.
    for (const std::string params : {"", R"(,"params":null)", R"(,"params":[])", R"(,"params":{})",
                                     R"(,"params":{"name":"vistelo_show","arguments":null})",
                                     R"(,"params":{"name":"vistelo_show","arguments":[]})",
                                     R"(,"params":{"name":"vistelo_show","arguments":"x"})",
                                     R"(,"params":{"name":5,"arguments":{}})",
                                     R"(,"params":{"arguments":{}})"}) {
        EXPECT_EQ(answer(R"({"id":5,"method":"tools/call")" + params + "}", context), refused) << params;
    }
    // The stub records a call before it builds a result, so an empty list proves that no refused
    // request reached a tool.
    EXPECT_TRUE(stub.calls.empty());

    // Accepted params go to the tool with the server's working folder; other members are ignored.
    const std::string shown = answer(
        R"({"id":6,"method":"tools/call","params":{"name":"vistelo_show","arguments":{},"_meta":{"progressToken":1}}})",
        context);
    // The text is the whole result as indented JSON inside a JSON string, which is why its quotes
    // and line breaks appear escaped here.
    EXPECT_TRUE(shown.starts_with(R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"ok\": true,)"))
        << shown;
    // An empty name is still a string, so it passes the check and reaches the tool. The failure
    // then comes back as a result with isError set, not as a protocol error with a code.
    const std::string unknown =
        answer(R"({"id":7,"method":"tools/call","params":{"name":"","arguments":{"z":1,"a":null}}})", context);
    EXPECT_NE(unknown.find(R"("isError":true)"), std::string::npos) << unknown;
    // Left out, the arguments are an empty object.
    const std::string bare = answer(R"({"id":8,"method":"tools/call","params":{"name":"vistelo_snapshot"}})", context);
    EXPECT_TRUE(bare.starts_with(R"({"id":8,"jsonrpc":"2.0","result":{"content":)")) << bare;
    // The order z before a shows that arguments reach the tool in the order they were sent,
    // although answers are written with sorted keys.
    EXPECT_EQ(stub.calls, (std::vector<std::string>{"vistelo_show {} /work/here", R"( {"z":1,"a":null} /work/here)",
                                                    "vistelo_snapshot {} /work/here"}));
}

TEST(McpProtocol, ToolResultCarriesTextAndStructuredContent) {
    AutomationResult r;
    r.ok = false;
    r.command = "pin";
    r.message = "Pin window failed.";
    r.artifacts = {"/tmp/r.json"};
    // Added in the order z, a, so that the expected text below can show both renderings sorting
    // the metrics. The top-level fields differ: the indented text keeps the fixed order that
    // starts with ok and command, while structuredContent is sorted from artifacts to workspace.
    r.metrics.add("z", json::Value(1));
    r.metrics.add("a", json::Value(2.5));
    r.error_code = "pin_failed";
    EXPECT_EQ(json::write_compact(tool_result(r)),
              R"({"content":[{"text":"{\n  \"ok\": false,\n  \"command\": \"pin\",\n  \"workspace\": null,\n)"
              R"(  \"message\": \"Pin window failed.\",\n  \"artifacts\": [\n    \"/tmp/r.json\"\n  ],\n)"
              R"(  \"metrics\": {\n    \"a\": 2.5,\n    \"z\": 1\n  },\n  \"warnings\": [],\n)"
              R"(  \"error_code\": \"pin_failed\",\n  \"path\": null\n}","type":"text"}],"isError":true,)"
              R"("structuredContent":{"artifacts":["/tmp/r.json"],"command":"pin","error_code":"pin_failed",)"
              R"("message":"Pin window failed.","metrics":{"a":2.5,"z":1},"ok":false,"path":null,"warnings":[],)"
              R"("workspace":null}})");

    // A text that is not UTF-8 cannot be rendered pretty; the message stands in, and no
    // invalid byte reaches the client.
    r.ok = true;
    // The byte FF makes the path invalid UTF-8. Since ok was switched to true while message and
    // error_code were kept, the check below also shows that isError follows ok alone.
    r.artifacts = {"/tmp/\xFF.json"};
    const std::string line = json::write_compact(tool_result(r));
    EXPECT_TRUE(line.starts_with(R"({"content":[{"text":"Pin window failed.","type":"text"}],"isError":false,)")) << line;
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which takes the place of
    // the single bad byte in the structured part.
    EXPECT_NE(line.find("/tmp/\xEF\xBF\xBD.json"), std::string::npos) << line;
}

// Writes `input` into the loop and returns what it wrote and how it ended.
struct LoopRun {
    std::string out;
    // Holds no value when the loop stopped on an error; the string is then the reason without the
    // program's own prefix.
    std::expected<void, std::string> end;
};

// Needs two helper threads because a pipe holds a limited amount: with one thread, feeding a large
// input or letting the answers pile up would block for ever.
LoopRun run_loop(const std::string& input, const ServerContext& context) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::thread feeder([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(in[1], rest.data(), rest.size());
            // The read end stays open until this thread is joined, so no write error frees it when
            // the loop stops early. Whatever input is then left unread must fit into the pipe, or
            // the join would hang.
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(in[1]);
    });
    // Written by the drain thread alone and read after its join, so it needs no lock.
    std::string got;
    std::thread drain([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    });
    // serve runs on the calling thread and returns at end of input or on an error. The second
    // member of Output is false here, meaning that answers are really written.
    LoopRun run{{}, serve(in[0], Output{out[1], false}, context)};
    ::close(out[1]);
    // The write end was closed just before. Without that the drain thread would never see end of
    // file and its join would not return.
    feeder.join();
    drain.join();
    ::close(in[0]);
    ::close(out[0]);
    run.out = std::move(got);
    return run;
}

TEST(McpLoop, ServesLinesInOrderAndKeepsGoingAfterBadOnes) {
    StubTools stub;
    const std::string ping = R"({"id":1,"method":"ping"})";
    // A line far larger than any read, split across many reads, is still one message.
    const std::string huge_id(3 * 1024 * 1024 + 17, 'h');
    // Seven lines in: a bad one, a ping with CRLF, an empty one, an unfinished array, the huge
    // ping, an unknown method and a ping without LF. Six answers come out, as the empty line gets
    // none. The array error is at column 4, the length of "[1,2".
    const std::string input = "x\n" + ping + "\r\n\n[1,2\n" + R"({"id":")" + huge_id + R"(","method":"ping"})" + "\n" +
                              R"({"id":2,"method":"nope"})" + "\n" + R"({"id":3,"method":"ping"})";
    const LoopRun run = run_loop(input, stub.context());
    ASSERT_TRUE(run.end.has_value()) << run.end.error();
    const std::string want = parse_error("expected value", 1) + "\n" + R"({"id":1,"jsonrpc":"2.0","result":{}})" + "\n" +
                             parse_error("EOF while parsing a list", 4) + "\n" + R"({"id":")" + huge_id +
                             R"(","jsonrpc":"2.0","result":{}})" + "\n" +
                             R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":2,"jsonrpc":"2.0"})" +
                             "\n" + R"({"id":3,"jsonrpc":"2.0","result":{}})" + "\n";
    EXPECT_EQ(run.out.size(), want.size());
    // A plain comparison with a shortened excerpt keeps a failure from printing several megabytes,
    // which EXPECT_EQ on both strings would do.
    EXPECT_TRUE(run.out == want) << run.out.substr(0, 400);
}

TEST(McpLoop, InvalidUtf8EndsTheServerAfterEarlierAnswers) {
    StubTools stub;
    // Four ways to break UTF-8: a byte that never occurs, a two-byte lead followed by LF instead
    // of a continuation, an encoded surrogate (U+D800), and an overlong form of "/" inside an
    // otherwise correct JSON string.
    for (const std::string bad : {"\xFF", "\xC3", "\xED\xA0\x80", "{\"id\":\"\xC0\xAF\"}"}) {
        const LoopRun run = run_loop(std::string(R"({"id":1,"method":"ping"})") + "\n" + bad + "\n" +
                                         R"({"id":2,"method":"ping"})" + "\n",
                                     stub.context());
        // The answer to the first line is out before the bad line is met, and the valid ping
        // behind it is never served.
        EXPECT_EQ(run.out, std::string(R"({"id":1,"jsonrpc":"2.0","result":{}})") + "\n");
        ASSERT_FALSE(run.end.has_value());
        EXPECT_EQ(run.end.error(), "stream did not contain valid UTF-8");
    }
}

TEST(McpLoop, WriteErrorsStopTheServerAndDiscardingDoesNot) {
    StubTools stub;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);  // nobody reads: EPIPE, as the program sees it with SIGPIPE ignored
    ::signal(SIGPIPE, SIG_IGN);
    const std::string input = std::string(R"({"id":1,"method":"ping"})") + "\n";
    // The input is tiny, so it fits into the pipe before serve runs and no feeder thread is
    // needed.
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    auto end = serve(in[0], Output{out[1], false}, stub.context());
    ASSERT_FALSE(end.has_value());
    // The system's text for EPIPE followed by its Linux number, the same wording the process test
    // expects after the program's prefix.
    EXPECT_EQ(end.error(), "Broken pipe (os error 32)");
    ::close(in[0]);
    ::close(out[1]);

    // No usable stdout: every answer is dropped and the input is still read to its end.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    // The second message has no LF, so it also checks that the last line is handled while answers
    // are being discarded.
    const std::string two = input + R"({"id":2,"method":"tools/call","params":{"name":"vistelo_show","arguments":{}}})";
    ASSERT_EQ(::write(in[1], two.data(), two.size()), static_cast<ssize_t>(two.size()));
    ::close(in[1]);
    // With true as its second member, Output drops each answer, so the descriptor -1 is never a
    // write error.
    EXPECT_TRUE(serve(in[0], Output{-1, true}, stub.context()).has_value());
    // The earlier serve saw nothing but a ping, so this single entry comes from the second run:
    // the tool ran although its answer was dropped.
    EXPECT_EQ(stub.calls.size(), 1u);
    ::close(in[0]);
}

}  // namespace
}  // namespace vistelo::cli::mcp
