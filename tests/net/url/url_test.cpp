/*
 * Runs a table of URLs through both parse_url and Node's URL class and requires the two to agree,
 * then pins the exact error text for a set of refused inputs. For the comparison, the inputs and a
 * short script go into a temporary folder, the shell starts Node on them, and a JSON array of
 * results comes back over a pipe. The two sides are paired by index, so the script must give one
 * result per input, in table order. Node has to be on the PATH, because the comparison fails
 * rather than skips without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "common/json/json.hpp"
#include "src/net/url.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::net {
namespace {

// Inputs checked against Node's URL parser at test time: parses or not, href, host, pathname.
const char* const kInputs[] = {
    "https://example.com",
    "HTTPS://EXAMPLE.COM/A/B",
    "  https://example.com/  ",
    "https://ex\tam\nple.com/p\r",
    "http://example.com:80/",
    "https://example.com:443/",
    "https://example.com:8443/x",
    "https://example.com:/x",
    "https://example.com:65536/",
    "https://example.com:8a/",
    "https://user:pa ss@example.com/",
    "https://@example.com/",
    "https://user@/",
    "https:example.com/x",
    "https:\\\\example.com\\a\\b",
    "https:///example.com/",
    "https://example.com/a/./b/../c",
    "https://example.com/a/%2e%2E/c",
    "https://example.com/a/..",
    "https://example.com/a b\"<>`{}|",
    "https://example.com/?q=a b\"'<>#frag ment`",
    "https://example.com/\xc3\xa9?\xc3\xa9#\xc3\xa9",
    "https://example.com/%zz%41",
    "https://EXAMPLE.com.",
    "https://b\xc3\xbc\x63her.example/",
    "https://xn--bcher-kva.example/",
    "https://ex%41mple.com/",
    "https://exa mple.com/",
    "https://exa%20mple.com/",
    "https://ex<ample.com/",
    "https://ex^ample.com/",
    "https://0x7f.1/",
    "https://127.0.0.1/",
    "https://127.1/",
    "https://2130706433/",
    "https://0300.0250.0.1/",
    "https://256.0.0.1/",
    "https://1.2.3.4.5/",
    "https://1.2.3.09/",
    "https://example.123/",
    "https://example.0x/",
    "https://[::1]/",
    "https://[0:0:0:0:0:0:0:1]:8080/",
    "https://[2001:DB8::A:0:0:1]/",
    "https://[1:0:0:2:0:0:0:3]/",
    "https://[::ffff:192.168.0.1]/",
    "https://[::1/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[1::2::3]/",
    "https://[::1.2.3]/",
    "https://",
    "https://:443",
    "http://example.com#",
    "http://example.com?",
    "mailto:someone@example.com",
    "file:///etc/passwd",
    "javascript:alert(1)",
    "localhost:8080",
    "example.com",
    "//example.com/",
    "/relative",
    "",
    "1http://x/",
};

// One parse result in the shape the script prints, so fields can be compared one to one. A refused
// input leaves ok false and the strings empty.
struct Ours {
    bool ok = false;
    std::string protocol, href, host, pathname;
};

Ours ours(std::string_view input) {
    auto u = parse_url(input);
    if (!u) return {};
    // Node's protocol ends in a colon and the stored scheme does not, so "https" becomes "https:"
    // here. Node's host drops a default port: ":443" on https gives "example.com", while ":8443"
    // stays as "example.com:8443".
    return {true, u->scheme + ":", u->href(), u->host_with_port(), u->path};
}

TEST(Url, AgreesWithNodeOnTheTable) {
    testing::TempDir dir;
    json::Value inputs = json::Value::array();
    for (const char* in : kInputs) inputs.push(in);
    testing::write_file(dir / "inputs.json", json::write_compact(inputs));
    // Node puts itself in argv[0] and the script in argv[1], so the inputs file is argv[2]. The
    // catch is inside the map: a refused URL fills its own slot with ok false instead of ending
    // the run, which keeps the indexes aligned.
    testing::write_file(dir / "node.js", R"(
const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(inputs.map((text) => {
  try { const u = new URL(text); return { ok: true, protocol: u.protocol, href: u.href, host: u.host, pathname: u.pathname }; }
  catch { return { ok: false }; }
})));)");
    std::string command = "node " + (dir / "node.js").string() + " " + (dir / "inputs.json").string();
    // The pclose deleter closes the stream and reaps the child on every way out, including the
    // early return of a failed ASSERT. It is not run for a null pointer, so a failed popen is
    // handled too.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    // The answer may be longer than one buffer, so chunks are gathered until fread returns 0, and
    // only the whole text is parsed.
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    auto node = json::parse(out);
    ASSERT_TRUE(node.has_value() && node->is_array()) << out;
    // Checked before the loop, which indexes both arrays with the same i.
    ASSERT_EQ(node->as_array().size(), std::size(kInputs));
    for (std::size_t i = 0; i < std::size(kInputs); ++i) {
        const json::Value& n = node->as_array()[i];
        Ours o = ours(kInputs[i]);
        // This has to stop the test on a mismatch: the script leaves out protocol, href, host and
        // pathname for a refused URL, so the lookups below need both sides to have parsed.
        ASSERT_EQ(o.ok, n.find("ok")->as_bool()) << kInputs[i];
        if (!o.ok) continue;
        EXPECT_EQ(o.protocol, n.find("protocol")->as_string()) << kInputs[i];
        // "localhost:8080" ends here as well, since everything before its first colon reads as a
        // scheme.
        if (o.protocol != "http:" && o.protocol != "https:") continue;  // told apart, not parsed
        EXPECT_EQ(o.href, n.find("href")->as_string()) << kInputs[i];
        EXPECT_EQ(o.host, n.find("host")->as_string()) << kInputs[i];
        EXPECT_EQ(o.pathname, n.find("pathname")->as_string()) << kInputs[i];
    }
}

TEST(Url, FailureReasons) {
    const std::pair<std::string, std::string> cases[] = {
        {"example.com", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://user@/", "empty host"},
        {"https://exa mple.com/", "invalid domain character"},
        {"https://ex%25ample.com/", "invalid domain character"},
        {"https://xn--a.example/", "invalid international domain name"},
        {"https://example.com:99999/", "invalid port number"},
        {"https://example.com:1a/", "invalid port number"},
        {"https://256.0.0.1/", "invalid IPv4 address"},
        {"https://1.2.3.4.5/", "invalid IPv4 address"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://[1::2::3]/", "invalid IPv6 address"},
    };
    for (const auto& [in, reason] : cases) {
        auto u = parse_url(in);
        // An input that parses by mistake yields "(parsed)", which matches no reason, so the
        // failure is reported without reading an error that does not exist.
        EXPECT_EQ(u ? std::string("(parsed)") : u.error(), reason) << in;
    }
}

}  // namespace
}  // namespace vistelo::net
