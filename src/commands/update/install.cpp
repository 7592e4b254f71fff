/*
 * Fetches a release document, picks the package for 64-bit Windows, checks its signature and hands
 * an installer command to the launcher. install_update drives the whole path: read_release chooses
 * address and signature, package_kind and choose_zip_entry find the installer inside the download,
 * and exe_command or msi_command builds the arguments. The order matters: the launcher may refuse
 * before the download, and the signature is checked before the package is unpacked or written.
 * Each failure ends the run with a sentence for the caller. The version, quoting and archive
 * helpers keep no state.
 */
#include "src/commands/update/install.hpp"

#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/paths/paths.hpp"
#include "src/commands/update/channel.hpp"
#include "src/commands/update/minisign.hpp"
#include "src/net/url.hpp"

namespace vistelo::update {

namespace {

using Fail = std::unexpected<std::string>;

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Empty text is not a number, so a missing part as in "1..2" is refused by parse_semver.
bool numeric(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Yields one piece more than there are separators, empty ones included: "1..2" gives "1", "" and
// "2", and empty text gives one empty piece. The pieces point into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is pushed too.
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

bool identifier_ok(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
                              std::string_view::npos;
}

// Cuts the text from the back: build part, pre-release part, then the three numbers. The build
// part is checked but not stored, so 1.0.0+a and 1.0.0+b compare equal.
std::optional<SemVer> parse_semver(std::string_view v) {
    // The plus is looked for before the dash because a build part may hold dashes: in "1.0.0+a-b"
    // there is no pre-release.
    auto plus = v.find('+');
    if (plus != std::string_view::npos) {
        for (auto id : split(v.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        v = v.substr(0, plus);
    }
    SemVer out;
    auto dash = v.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(v.substr(dash + 1), '.')) {
            // Leading zeros are refused in numbers, which lets compare() order them by length. "0"
            // itself passes.
            if (!identifier_ok(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            out.pre.emplace_back(id);
        }
        v = v.substr(0, dash);
    }
    auto core = split(v, '.');
    if (core.size() != 3) return std::nullopt;
    std::uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
    for (int i = 0; i < 3; ++i) {
        // Nineteen digits are at most 9999999999999999999, which fits 64 bits, so stoull cannot
        // throw here.
        if (!numeric(core[i]) || (core[i].size() > 1 && core[i][0] == '0') || core[i].size() > 19) return std::nullopt;
        *parts[i] = std::stoull(std::string(core[i]));
    }
    return out;
}

// Returns -1, 0 or 1. The first difference decides, from major down to the pre-release
// identifiers.
int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release ranks above its own pre-releases: 1.2.0 beats 1.2.0-rc.1. Two versions without
    // identifiers are equal here.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool nx = numeric(x), ny = numeric(y);
        if (nx && ny) {
            // Without leading zeros the longer number is the larger, so digits of any length
            // compare without conversion: "9" is below "10" by length, "10" below "12" by text.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (nx != ny) {
            // A number ranks below a word: 1.0.0-1 comes before 1.0.0-alpha.
            return nx ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // All shared identifiers are equal, so the longer list wins: rc.1 is below rc.1.1.
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Reads the two fields an installable entry must have. `where` serves just the error text, naming
// what was expected.
std::expected<std::pair<std::string, std::string>, std::string> url_and_signature(const json::Value& entry,
                                                                                  std::string_view where) {
    if (!entry.is_object()) return Fail(std::string("invalid type: ") + json::describe(entry) + ", expected " + std::string(where));
    const json::Value* url = entry.find("url");
    const json::Value* sig = entry.find("signature");
    if (url == nullptr) return Fail("missing field `url`");
    if (!url->is_string()) return Fail(json::invalid_type(*url, "a string").message);
    if (sig == nullptr) return Fail("missing field `signature`");
    if (!sig->is_string()) return Fail(json::invalid_type(*sig, "a string").message);
    return std::pair{url->as_string(), sig->as_string()};
}

// Lets unique_ptr close the archive on every return. Discarding fits because the archive is opened
// read-only and has nothing to save.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view bytes) {
    return paths::write_file_atomic(file, bytes);
}

std::string quote_for(std::span<const std::string> args, auto&& quote) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += quote(a);
    }
    return out;
}

}  // namespace

bool is_semver(std::string_view v) { return parse_semver(v).has_value(); }

// Text that does not parse counts as not greater, so read_release offers nothing when the running
// version is no SemVer.
bool semver_greater(std::string_view a, std::string_view b) {
    auto x = parse_semver(a), y = parse_semver(b);
    return x && y && compare(*x, *y) > 0;
}

std::expected<std::optional<Release>, std::string> read_release(const json::Value& doc, std::string_view running) {
    if (!doc.is_object()) return Fail(json::invalid_type(doc, "a release document").message);
    const json::Value* version = doc.find("version");
    if (version == nullptr) return Fail("missing field `version`");
    if (!version->is_string()) return Fail(json::invalid_type(*version, "a version string").message);
    std::string text = version->as_string();
    // One leading "v" is dropped, so "v1.4.0" is stored as "1.4.0"; the error below still quotes
    // the text as it was sent.
    if (text.starts_with('v')) text.erase(0, 1);
    if (!is_semver(text)) return Fail("invalid semver `" + version->as_string() + "`");
    Release release;
    release.version = text;
    const json::Value* platforms = doc.find("platforms");
    std::optional<std::pair<std::string, std::string>> chosen;
    if (platforms != nullptr) {
        if (!platforms->is_object()) return Fail(json::invalid_type(*platforms, "a platforms map").message);
        // Every entry is checked, also those for other platforms and also when the version is not
        // newer: one malformed entry refuses the whole document.
        for (const auto& m : platforms->as_object())
            if (auto e = url_and_signature(m.value, "a platform entry"); !e) return Fail(e.error());
        if (!semver_greater(release.version, running)) return std::optional<Release>{};
        for (auto key : {"windows-x86_64-nsis", "windows-x86_64"})
            if (const json::Value* e = platforms->find(key)) {
                // Opened without a test because the loop above has already accepted this entry.
                chosen = *url_and_signature(*e, "a platform entry");
                break;
            }
        if (!chosen)
            return Fail("None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response `platforms` object");
    } else {
        auto e = url_and_signature(doc, "a release document");
        if (!e) return Fail(e.error());
        if (!semver_greater(release.version, running)) return std::optional<Release>{};
        chosen = *e;
    }
    release.url = chosen->first;
    release.signature = chosen->second;
    return release;
}

// Goes by the leading bytes alone; the address and its extension play no part. Unknown bytes give
// none, which install_update reports as an invalid format.
std::optional<PackageKind> package_kind(std::string_view b) {
    if (b.starts_with(std::string_view("PK\x03\x04", 4)) || b.starts_with(std::string_view("PK\x05\x06", 4)) ||
        b.starts_with(std::string_view("PK\x07\x08", 4)) || b.starts_with(std::string_view("PK00PK\x03\x04", 8)))
        return PackageKind::zip;
    if (b.starts_with("MZ")) return PackageKind::exe;
    if (b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return PackageKind::msi;
    return std::nullopt;
}

std::expected<ArchiveEntry, std::string> choose_zip_entry(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which must stay
    // alive until the archive is closed. The returned entry holds its own copies.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) return Fail(zip_error_strerror(&error));
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // Opening takes over the source only when it succeeds, so after a failure it is freed
        // here.
        zip_source_free(source);
        // The message belongs to `error` and is copied before zip_error_fini releases it.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Fail(text);
    }
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), i, 0);
        if (name == nullptr) continue;
        std::string_view n(name);
        auto dot = n.rfind('.');
        auto slash = n.rfind('/');
        // A dot before the last slash belongs to a folder: "v1.2/readme" has its dot at 2 and its
        // slash at 4, so it has no extension.
        if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) continue;
        auto ext = n.substr(dot + 1);
        if (ext != "exe" && ext != "msi") continue;
        zip_stat_t st;
        if (zip_stat_index(archive.get(), i, 0, &st) != 0) return Fail(zip_strerror(archive.get()));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive.get(), i, 0), zip_fclose);
        if (!file) return Fail(zip_strerror(archive.get()));
        ArchiveEntry entry{std::string(n), std::string(st.size, '\0')};
        // A short read counts as failure, so a truncated installer is not returned.
        if (zip_fread(file.get(), entry.bytes.data(), st.size) != static_cast<zip_int64_t>(st.size))
            return Fail(zip_file_strerror(file.get()));
        return entry;
    }
    return Fail("binary for the current target not found in the archive");
}

// Text without blanks or quotation marks goes through unchanged, backslashes included. Empty text
// becomes a pair of quotation marks, as it would otherwise vanish from the command line.
// Backslashes are counted and held back, since their number depends on what follows them.
std::string quote_windows_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quotation mark the held backslashes are doubled and one more escapes the mark
        // itself; before other characters they stay as they are.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string InstallerCommand::parameters() const {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

// The start arguments come after /ARGS and are quoted one by one, because parameters() joins with
// plain spaces and adds no quoting of its own.
InstallerCommand exe_command(const std::string& installer, std::span<const std::string> start_args) {
    InstallerCommand c{installer, {"/P", "/R", "/UPDATE", "/ARGS"}};
    for (const auto& a : start_args) c.args.push_back(quote_windows_arg(a));
    return c;
}

InstallerCommand msi_command(const std::string& package, std::span<const std::string> start_args,
                             const std::optional<std::string>& system_root) {
    // An MSI property value doubles its quotation marks.
    auto msi_escape = [](const std::string& a) {
        // Marks inside an argument are doubled, and an argument with a blank is wrapped in doubled
        // marks: a b becomes ""a b"". The single marks around the whole LAUNCHAPPARGS value are
        // added below.
        std::string out;
        for (char c : a) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out.find_first_of(" \t") == std::string::npos ? out : "\"\"" + out + "\"\"";
    };
    InstallerCommand c;
    // With a known system root msiexec is named by its full path; otherwise the bare name is left
    // for the launcher to resolve.
    c.file = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    c.args = {"/i", quote_windows_arg(package), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
              "LAUNCHAPPARGS=\"" + quote_for(start_args, msi_escape) + "\""};
    return c;
}

// Returns whatever the launcher answers once the installer file is written; each earlier stop
// returns its own sentence.
std::expected<void, std::string> install_update(InstallerLauncher& launcher, const InstallEnv& env) {
    const UpdateSettings& s = *env.settings;
    auto endpoint = build_update_endpoint(s);
    if (!endpoint) return Fail(endpoint.error());
    if (auto url = net::parse_url(*endpoint); !url) return Fail("Invalid updater endpoint: " + url.error());
    // Without a key no package could be verified, so none is ever fetched.
    if (s.updater_public_key.empty()) return Fail("No update signing key is configured.");
    const std::string user_agent = "vistelo-updater/" + s.version;

    net::HttpsRequest manifest;
    manifest.url = *endpoint;
    manifest.user_agent = user_agent;
    manifest.headers = {"Accept: application/json"};
    // Five seconds cover the small release document; the package request below sets no such limit.
    manifest.total_timeout = std::chrono::seconds(5);
    manifest.tls = env.tls;
    auto response = net::https_get(manifest);
    if (!response) return Fail(response.error());
    if (response->status == 204) return Fail("No update is available.");
    if (response->status < 200 || response->status > 299) return Fail("Could not fetch a valid release JSON from the remote");
    auto doc = json::parse(response->body);
    if (!doc) return Fail(doc.error().text());
    auto release = read_release(*doc, s.version);
    if (!release) return Fail(release.error());
    // The outer layer holds a refused document, the inner one an offer that is not newer; the
    // latter gets the same sentence as status 204.
    if (!*release) return Fail("No update is available.");

    // Asked after the version check and before the download, so a platform that cannot install
    // still learns that there is no update, yet fetches no package.
    if (auto refused = launcher.refusal()) return Fail(*refused);

    net::HttpsRequest download;
    download.url = (*release)->url;
    download.user_agent = user_agent;
    download.headers = {"Accept: application/octet-stream"};
    download.follow_redirects = true;
    download.tls = env.tls;
    auto package = net::https_get(download);
    if (!package) return Fail(package.error());
    if (package->status < 200 || package->status > 299)
        return Fail("`Download request failed with status: " + net::status_text(package->status) + "`");
    // Checks the bytes exactly as downloaded. For a zip the signature covers the archive, so this
    // has to come before an entry is taken out.
    if (auto ok = verify_minisign(s.updater_public_key, (*release)->signature, package->body); !ok) return Fail(ok.error());

    auto kind = package_kind(package->body);
    if (!kind) return Fail("invalid updater binary format");
    std::string name = *kind == PackageKind::msi ? "vistelo-update.msi" : "vistelo-update.exe";
    std::string bytes;
    if (*kind == PackageKind::zip) {
        auto entry = choose_zip_entry(package->body);
        if (!entry) return Fail(entry.error());
        // Folders in the entry name are dropped, so "sub/setup.exe" is written as "setup.exe"
        // directly in the new folder.
        name = std::filesystem::path(entry->name).filename().string();
        bytes = std::move(entry->bytes);
        // The kind now describes the unpacked file, since the choice of command below depends on
        // it.
        kind = name.ends_with(".msi") ? PackageKind::msi : PackageKind::exe;
    } else {
        bytes = std::move(package->body);
    }
    std::filesystem::path root = env.temp_root.empty() ? paths::system_temp_dir() : env.temp_root;
    std::string pattern = (root / "vistelo-update-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards. The new folder keeps runs from sharing a file.
    if (mkdtemp(pattern.data()) == nullptr) return Fail("Could not create the update folder: " + paths::os_error_text(errno));
    std::filesystem::path file = std::filesystem::path(pattern) / name;
    if (auto w = write_file(file, bytes); !w) return Fail(w.error());
    auto command = *kind == PackageKind::msi ? msi_command(file.string(), env.start_args, env.system_root)
                                             : exe_command(file.string(), env.start_args);
    return launcher.launch(command);
}

}  // namespace vistelo::update
