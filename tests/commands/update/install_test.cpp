/*
 * Covers the path from a release document to a started installer: telling package kinds apart,
 * picking an archive entry, building command lines, comparing versions and verifying signatures.
 * The plain tests call those helpers directly, while the UpdateInstall tests run install_update
 * against a loopback HTTPS server that serves both the document and the package. Where an install
 * is meant to succeed, a launcher that records its command takes the place of a real one, so no
 * installer starts.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>

#include "src/commands/update/install.hpp"
#include "src/commands/update/minisign.hpp"
#include "tests/commands/update/loopback_https.hpp"
#include "tests/commands/update/manifest_fixtures.hpp"
#include "tests/commands/update/minisign_tool.hpp"

namespace vistelo::update {
namespace {

namespace fs = std::filesystem;
using testing::b64;
using testing::doc;

const std::string kPath = "/updates/100001/windows/official/latest.json";
// The length is given because a constructor taking a plain C string would stop at the zero byte.
const std::string kExe = std::string("MZ\x90\x00 installer", 13);
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12);

// Builds a real archive on disk and returns its bytes, so callers can serve or sign them. Entries
// are stored in the order given, which the entry-choice test depends on. An existing file at the
// path is replaced, so a loop may reuse one name.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries, const fs::path& where) {
    int err = 0;
    zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, bytes] : entries) {
        // The final 0 leaves the buffer owned by the caller. libzip reads it as late as zip_close,
        // so the entries must live until then; here they belong to the caller's vector.
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    // The archive is written out on close, so reading the file has to come after it.
    zip_close(z);
    return testing::read_file(where);
}

// Runs the steps after the refusal question: the command it would start is recorded.
class RecordingLauncher final : public InstallerLauncher {
public:
    // No refusal means the install carries on to the download, the signature check and the launch.
    std::optional<std::string> refusal() override { return std::nullopt; }
    std::expected<void, std::string> launch(const InstallerCommand& c) override {
        launched = c;
        return {};
    }
    // Keeps the last command until a test resets it; empty means launch was not reached.
    std::optional<InstallerCommand> launched;
};

TEST(UpdatePackages, KindByFirstBytes) {
    // Explicit lengths pin the exact bytes under test. A PK00PK prefix counts as zip when \x03\x04
    // follows but not when \x05\x06 does, and a lone M is too short to be an exe.
    const std::pair<std::string, std::optional<PackageKind>> cases[] = {
        {std::string("PK\x03\x04rest", 8), PackageKind::zip}, {std::string("PK\x05\x06", 4), PackageKind::zip},
        {std::string("PK\x07\x08", 4), PackageKind::zip},     {std::string("PK00PK\x03\x04", 8), PackageKind::zip},
        {"MZ", PackageKind::exe},                             {kMsi, PackageKind::msi},
        {"M", std::nullopt},                                  {"", std::nullopt},
        {"plain text", std::nullopt},                         {std::string("PK00PK\x05\x06", 8), std::nullopt},
    };
    for (const auto& [bytes, kind] : cases) EXPECT_EQ(package_kind(bytes), kind) << bytes;
}

TEST(UpdatePackages, ZipEntryIsTheFirstLowerCaseExeOrMsiInArchiveOrder) {
    testing::TempDir dir;
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        std::string chosen;  // or the error
    };
    // Archive order decides, not name order or kind: b/setup.msi stands before a.exe and wins. The
    // extension must be lower case and end the whole entry name, so SETUP.EXE, setup.exe.txt and
    // dir.exe/file are passed over.
    const Case cases[] = {
        {{{"readme.txt", "r"}, {"b/setup.msi", "m"}, {"a.exe", "e"}}, "b/setup.msi"},
        {{{"SETUP.EXE", "e"}}, "binary for the current target not found in the archive"},
        {{{"setup.exe.txt", "t"}, {"x.exe", "e"}}, "x.exe"},
        {{{"dir.exe/file", "t"}}, "binary for the current target not found in the archive"},
    };
    for (const auto& c : cases) {
        auto entry = choose_zip_entry(make_zip(c.entries, dir / "p.zip"));
        EXPECT_EQ(entry ? entry->name : entry.error(), c.chosen);
    }
    // These bytes begin like a zip but hold no archive directory, so the failure has to come from
    // opening it and be returned as an error.
    EXPECT_FALSE(choose_zip_entry("PK\x03\x04 broken").has_value());
}

TEST(UpdatePackages, InstallerCommandLines) {
    const std::vector<std::string> args = {R"(C:\Pictures\a b.png)", "plain", R"(say "hi")", R"(dir\)", ""};
    EXPECT_EQ(exe_command(R"(C:\Temp\u\setup.exe)", args).parameters(),
              R"(/P /R /UPDATE /ARGS "C:\Pictures\a b.png" plain "say \"hi\"" dir\ "")");
    EXPECT_EQ(exe_command("s.exe", {}).parameters(), "/P /R /UPDATE /ARGS");
    // The arguments are first joined as "a b" x, then placed in one quoted property value where
    // each inner quote is doubled, giving """a b"" x".
    auto msi = msi_command(R"(C:\Temp\u\v.msi)", std::vector<std::string>{"a b", "x"}, std::string(R"(C:\Windows)"));
    EXPECT_EQ(msi.file, R"(C:\Windows\System32\msiexec.exe)");
    EXPECT_EQ(msi.parameters(), R"(/i C:\Temp\u\v.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" x")");
    // Without a Windows directory the bare program name is used instead of a full System32 path.
    EXPECT_EQ(msi_command("v.msi", {}, std::nullopt).file, "msiexec.exe");
    // Backslashes directly before a quote are doubled and one more escapes the quote itself, so
    // two become five. Without the doubling the receiving program would read the quote as the end
    // of the argument.
    EXPECT_EQ(quote_windows_arg(R"(a\\"b c)"), R"("a\\\\\"b c")");
}

// Pins semantic version precedence: a pre-release ranks below its own release, numeric parts
// compare as numbers (10 above 9), and beta beats alpha.1 at the first differing part. Parsing is
// strict, so a missing third number or a leading zero is not a version.
TEST(UpdatePackages, SemanticVersionOrder) {
    EXPECT_TRUE(semver_greater("1.3.6", "1.3.5"));
    EXPECT_FALSE(semver_greater("1.3.5", "1.3.5"));
    EXPECT_TRUE(semver_greater("1.4.0-beta.2", "1.3.5"));
    EXPECT_FALSE(semver_greater("1.3.5-rc.1", "1.3.5"));
    EXPECT_TRUE(semver_greater("1.0.0-alpha.10", "1.0.0-alpha.9"));
    EXPECT_TRUE(semver_greater("1.0.0-beta", "1.0.0-alpha.1"));
    EXPECT_FALSE(is_semver("1.4"));
    EXPECT_FALSE(is_semver("01.4.0"));
}

TEST(UpdateSignatures, OursAgainstOurSignerTable) {
    testing::TestSigner signer, other;
    const std::string key = b64(signer.public_key_file());
    const std::string data = "package bytes";
    std::string good = signer.sign(data);
    std::string tampered_comment = good;
    // The replacement has the same length and touches just the trusted comment, so the signature
    // over the data still holds and the failure must come from the second signature, which covers
    // the comment. The signer's text has to contain "timestamp:", since replace throws when find
    // returns npos.
    tampered_comment.replace(tampered_comment.find("timestamp:"), 10, "timestamq:");
    struct Case {
        std::string name, signature, data, error;
    };
    // Each failing row spoils one thing, so the message shows which check caught it. An empty
    // error marks rows that must verify, among them both the prehashed and the legacy form.
    const Case cases[] = {
        {"prehashed", b64(good), data, ""},
        {"legacy", b64(signer.sign(data, false)), data, ""},
        {"other key", b64(other.sign(data)), data, "The signature was created with a different key than the one provided"},
        {"flipped byte", b64(good), "package bytez", "The signature verification failed"},
        {"tampered comment", b64(tampered_comment), data, "The trusted comment signature verification failed"},
        {"bad base64", "!!" + b64(good), data, "Invalid encoding in the signature"},
        {"not minisign", b64("hello\n"), data, "Invalid signature: not in the minisign format"},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(key, c.signature, c.data);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
    }
    EXPECT_EQ(verify_minisign("%%", b64(good), data).error(), "Invalid encoding in the public key");
}

TEST(UpdateSignatures, MinisignToolBothWays) {
    testing::TempDir dir;
    const std::string data = "payload\n";
    // The same file on disk is signed by the tool and verified by it, while verify_minisign gets
    // the equal bytes from memory.
    testing::write_file(dir / "file", data);
    // Keys and signatures made by the tool verify with ours, prehashed and legacy.
    ASSERT_EQ(testing::run("minisign -G -W -f -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string() +
                           " >/dev/null 2>&1"), 0);
    // The base64 wraps the whole key file, comment line included, and not just the key line.
    // Signatures are passed in the same way.
    const std::string key = b64(testing::read_file(dir / "k.pub"));
    for (const char* legacy : {"", " -l"}) {
        ASSERT_EQ(testing::run("minisign -S" + std::string(legacy) + " -s " + (dir / "k.key").string() + " -m " +
                               (dir / "file").string() + " -x " + (dir / "f.sig").string() + " >/dev/null 2>&1"), 0);
        auto r = verify_minisign(key, b64(testing::read_file(dir / "f.sig")), data);
        EXPECT_TRUE(r.has_value()) << legacy << ": " << r.error();
    }
    // Our test signer's output passes the tool.
    testing::TestSigner signer;
    testing::write_file(dir / "ours.pub", signer.public_key_file());
    // The tool is the outside judge here: if signer and verifier shared one mistake, the tests
    // above would still agree with each other, but this one would fail.
    for (bool prehash : {true, false}) {
        testing::write_file(dir / "ours.sig", signer.sign(data, prehash));
        EXPECT_EQ(testing::run("minisign -V -q -p " + (dir / "ours.pub").string() + " -m " + (dir / "file").string() +
                               " -x " + (dir / "ours.sig").string()), 0) << prehash;
    }
}

// Wires one install environment to the loopback server, a signer and a temporary folder. offer
// publishes a signed release, install runs it and turns the result into text. Tests may change
// routes or settings between the two calls.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        settings = server.settings();
        settings.updater_public_key = b64(signer.public_key_file());
        // The environment keeps a pointer, so a test that edits settings later changes what
        // install_update sees.
        env.settings = &settings;
        env.tls = server.tls();
        // Downloads land under the test's own folder, which lets tests check where the package was
        // written, or that nothing was.
        env.temp_root = dir.path();
        env.start_args = {"/photos/a b.png"};
    }
    // A release document offering `package` at /pkg with its signature.
    void offer(const std::string& package, const std::string& signature, std::string platforms_key = "windows-x86_64") {
        server.route("/pkg", {200, package, "application/octet-stream"});
        json::Value d = json::Value::object();
        d.add("version", "1.4.0");
        json::Value entry = json::Value::object();
        entry.add("url", server.url("/pkg"));
        // Callers pass the raw signature text; it is encoded here, so passing an already encoded
        // one would wrap it twice.
        entry.add("signature", b64(signature));
        json::Value platforms = json::Value::object();
        platforms.add(platforms_key, entry);
        d.add("platforms", platforms);
        server.route(kPath, {200, json::write_compact(d)});
    }
    // Folds success into "(started)" so that a table needs one column for both outcomes.
    std::string install(InstallerLauncher& launcher) {
        auto r = install_update(launcher, env);
        return r ? "(started)" : r.error();
    }

    testing::TempDir dir;
    testing::LoopbackHttps server;
    testing::TestSigner signer;
    UpdateSettings settings;
    InstallEnv env;
    RecordingLauncher recorder;
};

TEST_F(UpdateInstall, ReleaseDocumentAnswers) {
    const std::string sig = b64(signer.sign(kExe));
    const std::string url = server.url("/pkg");
    auto entry = [&](const char* key) {
        return std::string("\"") + key + R"(": {"url": ")" + url + R"(", "signature": ")" + sig + R"("})";
    };
    struct Case {
        int status;
        std::string body;
        std::string answer;
        // Zero shows that the answer was reached from the release document alone, before any
        // package download.
        std::size_t package_requests;
    };
    server.route("/pkg", {200, kExe, "application/octet-stream"});
    // A 204 and an equal version both mean no update, even when a package is listed. The version
    // is read from the top level, so latest.version_name does not count. A lone msi key is not
    // among the accepted platform keys, while a document without platforms may carry url and
    // signature at its top level.
    const Case cases[] = {
        {204, "", "No update is available.", 0},
        {500, "", "Could not fetch a valid release JSON from the remote", 0},
        {200, R"({"version": "1.3.5", "platforms": {)" + entry("windows-x86_64") + "}}", "No update is available.", 0},
        {200, R"({"latest": {"version_name": "1.4.0"}})", "missing field `version`", 0},
        {200, R"({"version": "1.4.0", "platforms": {)" + entry("windows-x86_64-msi") + "}}",
         R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)", 0},
        {200, R"({"version": "1.4.0", "platforms": {"windows-x86_64-nsis": {"url": ")" + url + R"("}}})", "missing field `signature`", 0},
        {200, R"({"version": "1.4.0", "url": ")" + url + R"(", "signature": ")" + sig + R"("})", "(started)", 1},
        {200, R"({"version": "1.3.6", "platforms": {)" + entry("windows-x86_64") + "}}", "(started)", 1},
        {200, "not json", "expected ident at line 1 column 2", 0},
    };
    for (const auto& c : cases) {
        // This clears the request log as well as the routes, so the package count belongs to one
        // case, and both routes must be set again.
        server.reset();
        server.route("/pkg", {200, kExe, "application/octet-stream"});
        server.route(kPath, {c.status, c.body});
        EXPECT_EQ(install(recorder), c.answer) << c.body;
        EXPECT_EQ(server.count("/pkg"), c.package_requests) << c.body;
    }
}

TEST_F(UpdateInstall, NsisKeyComesFirst) {
    server.route("/other", {200, "wrong", "application/octet-stream"});
    // What stays in use from this call is the /pkg route; its release document is replaced below.
    offer(kExe, signer.sign(kExe), "windows-x86_64-nsis");
    // Add a plain entry too: the document is rebuilt with both keys.
    auto body = doc(R"({"version": "1.4.0", "platforms": {"windows-x86_64": {"url": ")" + server.url("/other") +
                    R"(", "signature": "x"}, "windows-x86_64-nsis": {"url": ")" + server.url("/pkg") + R"(", "signature": ")" +
                    b64(signer.sign(kExe)) + R"("}}})");
    // The plain key stands first in the text, so fetching /pkg shows that the choice goes by key
    // name and not by document order. The plain entry would also fail, with wrong bytes and an
    // unusable signature.
    server.route(kPath, {200, json::write_compact(body)});
    EXPECT_EQ(install(recorder), "(started)");
    EXPECT_EQ(server.count("/other"), 0u);
}

TEST_F(UpdateInstall, PackagesAndSignatures) {
    testing::TestSigner other;
    // The signature covers the archive as downloaded, not the installer inside it, so the rows
    // below sign the zip bytes.
    const std::string zip_exe = make_zip({{"notes.txt", "n"}, {"app-setup.exe", kExe}}, dir / "a.zip");
    const std::string zip_caps = make_zip({{"APP.EXE", kExe}}, dir / "b.zip");
    struct Case {
        std::string name, package, signature, answer;
        std::string file;  // the started file's name, when started
    };
    std::string flipped = kExe;
    // Byte 5 lies behind the MZ start, so the package still looks like an exe and the signature is
    // what rejects it.
    flipped[5] ^= 1;
    const Case cases[] = {
        {"exe", kExe, signer.sign(kExe), "(started)", "vistelo-update.exe"},
        {"legacy signature", kExe, signer.sign(kExe, false), "(started)", "vistelo-update.exe"},
        {"msi", kMsi, signer.sign(kMsi), "(started)", "msiexec.exe"},
        {"zip", zip_exe, signer.sign(zip_exe), "(started)", "app-setup.exe"},
        {"zip with capitals", zip_caps, signer.sign(zip_caps), "binary for the current target not found in the archive", ""},
        {"text", "hello", signer.sign("hello"), "invalid updater binary format", ""},
        {"other key", kExe, other.sign(kExe), "The signature was created with a different key than the one provided", ""},
        {"changed package", flipped, signer.sign(kExe), "The signature verification failed", ""},
    };
    for (const auto& c : cases) {
        // Without the reset, a command left from an earlier row could satisfy a row that launched
        // nothing.
        recorder.launched.reset();
        offer(c.package, c.signature);
        EXPECT_EQ(install(recorder), c.answer) << c.name;
        // An empty name marks a refused package: the launcher must not have been called, and there
        // is no command to look into.
        if (c.file.empty()) {
            EXPECT_FALSE(recorder.launched.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(recorder.launched.has_value()) << c.name;
        // A bare exe or msi is saved under a fixed name, while a file taken from a zip keeps its
        // entry name. For an msi the started program is msiexec.
        EXPECT_EQ(fs::path(recorder.launched->file).filename(), c.file) << c.name;
        if (c.name == "exe") {
            EXPECT_EQ(recorder.launched->parameters(), R"(/P /R /UPDATE /ARGS "/photos/a b.png")");
            EXPECT_EQ(testing::read_file(recorder.launched->file), kExe);
            // The package sits in a folder of its own directly below temp_root.
            EXPECT_TRUE(fs::path(recorder.launched->file).parent_path().parent_path() == dir.path());
        }
        if (c.name == "msi") {
            // args[0] is /i, so the package path is the second argument.
            EXPECT_TRUE(recorder.launched->args[1].ends_with("vistelo-update.msi"));
        }
    }
}

TEST_F(UpdateInstall, PackageRequestFailureIsQuoted) {
    offer(kExe, signer.sign(kExe));
    // This replaces the package route after offer, so the release document is still valid and
    // points at an address that now fails.
    server.route("/pkg", {404, "", "text/plain"});
    EXPECT_EQ(install(recorder), "`Download request failed with status: 404 Not Found`");
}

TEST_F(UpdateInstall, LinuxRefusesBeforeAnyDownloadAndWritesNothing) {
    offer(kExe, signer.sign(kExe));
    // This launcher refuses, and the counts fix when it is asked: after the release document was
    // fetched once, but before the package is requested or a folder is made.
    LinuxInstallerLauncher linux_launcher;
    EXPECT_EQ(install(linux_launcher), kLinuxInstallRefusal);
    EXPECT_EQ(server.count(kPath), 1u);
    EXPECT_EQ(server.count("/pkg"), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(UpdateInstall, NoSigningKeyFetchesNothing) {
    offer(kExe, signer.sign(kExe));
    // A complete, correctly signed offer stays published, so the missing key is the one reason to
    // stop, and it must stop before the release document is requested.
    settings.updater_public_key.clear();
    EXPECT_EQ(install(recorder), "No update signing key is configured.");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vistelo::update
