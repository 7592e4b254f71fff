/*
 * Checks which files are accepted as images, how a file's identity is written as text, and how
 * file times are converted and shown. The tests create real files, links and a pipe in a temporary
 * folder and set their times explicitly, so that signatures can be predicted to the digit. A probe
 * supplies the size, times and link target from which the long signature is built; files that are
 * no accepted image get a shorter one, or just their path. The time tests need no files and pass
 * the current time in.
 */
#include "src/commands/image/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vistelo::image;
using vistelo::testing::TempDir;
using vistelo::testing::write_file;

namespace {

// Sets access and modification time alike. With follow false the link's own time changes and its
// target's does not. The function returns void because ASSERT_EQ needs that, and a failure leaves
// this helper without ending the calling test.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec, bool follow = true) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0);
}

// Starts with one empty field, so n colons give n + 1 fields and empty ones are kept. Callers
// index the result by position, which relies on paths without colons.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ':') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

}  // namespace

// Matching ignores case and goes by the last extension, so x.tmp.png passes while a.png.Tmp does
// not. Names starting with a dot or ~$ are refused, as is a name holding the byte 0xFF, which is
// never valid UTF-8.
TEST(ProbeImageFile, NameAndExtensionRules) {
    struct Case { const char* name; bool accepted; };
    const Case cases[] = {
        {"photo.jpg", true},      {"PHOTO.JPG", true},       {"scan.TIFF", true},
        {"phone.HeIc", true},     {"a.heif", true},          {"w.webp", true},
        {"i.ico", true},          {"b.bmp", true},           {"g.gif", true},
        {"t.tif", true},          {"p.jpeg", true},          {"x.tmp.png", true},
        {".hidden.png", false},   {"~$draft.png", false},    {"~$DRAFT.PNG", false},
        {"dot.", false},          {"photo.png.bak", false},  {"photo.png.BAK", false},
        {"a.png.Tmp", false},     {"a.jpg.temp", false},     {"a.jpg.part", false},
        {"a.jpg.crdownload", false}, {"a.jpg.download", false}, {"noext", false},
        {"notes.txt", false},     {"bad\xff.png", false},    {"a.pngx", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto p = dir / c.name;
        // One byte keeps the file from being refused as empty, so the name alone decides; that it
        // is no real image does not matter to the probe.
        write_file(p, "x");
        EXPECT_EQ(probe_image_file(p.string()).has_value(), c.accepted) << c.name;
        EXPECT_EQ(is_supported_image_name(p.string()), c.accepted) << c.name;
    }
    // The root and a path ending in a slash have no file name to judge, even where the part before
    // the slash would pass.
    EXPECT_FALSE(is_supported_image_name("/"));
    EXPECT_FALSE(is_supported_image_name("a/.."));
    EXPECT_FALSE(is_supported_image_name("a.png/"));
}

TEST(ProbeImageFile, RefusesMissingEmptyFoldersAndSpecialFiles) {
    TempDir dir;
    EXPECT_FALSE(probe_image_file((dir / "missing.png").string()));
    auto empty = dir / "empty.png";
    write_file(empty, "");
    EXPECT_FALSE(probe_image_file(empty.string()));
    // The same name passes once it holds a byte, which shows that the size caused the refusal.
    write_file(empty, "1");
    EXPECT_TRUE(probe_image_file(empty.string()));
    fs::create_directory(dir / "folder.png");
    EXPECT_FALSE(probe_image_file((dir / "folder.png").string()));
    // A plain open for reading would block on a pipe without a writer, so the file type has to be
    // settled before any such open.
    auto fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(probe_image_file(fifo.string()));
}

// Both names count: to_hidden.png is acceptable itself but is refused for its target's leading
// dot. The target must also exist and be a regular file.
TEST(ProbeImageFile, SymbolicLinks) {
    TempDir dir;
    write_file(dir / "real.png", "data");
    write_file(dir / ".secret.png", "data");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "real.png", dir / "link.png");
    fs::create_symlink(dir / ".secret.png", dir / "to_hidden.png");
    fs::create_symlink(dir / "sub", dir / "to_folder.png");
    fs::create_symlink(dir / "gone.png", dir / "dangling.png");

    auto probe = probe_image_file((dir / "link.png").string());
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->is_symlink);
    ASSERT_TRUE(probe->link);
    ASSERT_TRUE(probe->canonical_target);
    EXPECT_EQ(*probe->canonical_target, fs::canonical(dir / "real.png").string());
    // The four bytes of the target's data, not the length of the link.
    EXPECT_EQ(probe->target.file_size, 4u);

    EXPECT_FALSE(probe_image_file((dir / "to_hidden.png").string()));
    EXPECT_FALSE(probe_image_file((dir / "to_folder.png").string()));
    EXPECT_FALSE(probe_image_file((dir / "dangling.png").string()));

    auto plain = probe_image_file((dir / "real.png").string());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->is_symlink);
    EXPECT_FALSE(plain->link);
    EXPECT_FALSE(plain->canonical_target);
}

TEST(ContentSignature, FieldsOfPlainFileAndLink) {
    TempDir dir;
    auto file = dir / "a.png";
    write_file(file, "12345");
    // Times are kept in steps of 100 ns, so the fraction 123456789 is cut to 123456700. For a
    // plain file the target field is empty, hence the double colon, and the link time is 0.
    set_mtime(file, 1700000000, 123456789);
    auto sig = file_signature(file.string());
    EXPECT_EQ(sig, "file-id-v2:" + file.string() + "::5:1700000000123456700:0:false");
    EXPECT_EQ(sig, build_content_signature(file.string(), *probe_image_file(file.string())));

    auto link = dir / "l.png";
    fs::create_symlink(file, link);
    // A link time unlike the target's shows that fields 4 and 5 come from different files.
    set_mtime(link, 1600000000, 0, false);
    auto f = split(file_signature(link.string()));
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[2], fs::canonical(file).string());
    EXPECT_EQ(f[4], "1700000000123456700");
    EXPECT_EQ(f[5], "1600000000000000000");
    EXPECT_EQ(f[6], "true");
}

TEST(ContentSignature, ChangesWithContentTimeAndName) {
    TempDir dir;
    auto file = dir / "a.png";
    write_file(file, "12345");
    set_mtime(file, 1700000000, 0);
    auto before = file_signature(file.string());
    set_mtime(file, 1700000001, 0);
    EXPECT_NE(file_signature(file.string()), before);

    // Same size and time: indistinguishable by design.
    write_file(file, "54321");
    // Writing moved the modification time, so it is put back to leave the content as the sole
    // difference.
    set_mtime(file, 1700000000, 0);
    EXPECT_EQ(file_signature(file.string()), before);

    // Renaming keeps size and modification time, so the path alone makes the signature differ.
    fs::rename(file, dir / "b.png");
    EXPECT_NE(file_signature((dir / "b.png").string()), before);
}

TEST(ContentSignature, PreEpochTimeIsZero) {
    TempDir dir;
    auto file = dir / "old.jpg";
    write_file(file, "x");
    set_mtime(file, -86400, 0);
    auto f = split(file_signature(file.string()));
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[4], "0");
}

TEST(FileSignature, ShortFormAndPathFallback) {
    TempDir dir;
    auto text = dir / "notes.txt";
    write_file(text, "abc");
    set_mtime(text, 1000, 0);
    // The short form is prefix, path, size and time: 1000 s is 1000000000000 ns.
    EXPECT_EQ(file_signature(text.string()), "file-id-v2:" + text.string() + ":3:1000000000000");
    auto missing = (dir / "nothing.png").string();
    EXPECT_EQ(file_signature(missing), missing);
}

TEST(FileTime, UnixNanosAndConversion) {
    EXPECT_EQ(file_time_unix_nanos_text(0), "0");
    EXPECT_EQ(file_time_unix_nanos_text(116444736000000000ULL - 1), "0");
    EXPECT_EQ(file_time_unix_nanos_text(116444736000000000ULL), "0");
    EXPECT_EQ(file_time_unix_nanos_text(116444736000000001ULL), "100");
    // Less the 1970 offset this is 18330299337709551615 steps; times 100 it no longer fits 64
    // bits, so plain 64-bit multiplication would wrap.
    EXPECT_EQ(file_time_unix_nanos_text(UINT64_MAX), "1833029933770955161500");
    EXPECT_EQ(file_time_from_unix(0, 0), 116444736000000000ULL);
    // One second before 1601, where the count starts, gives 0 instead of wrapping round.
    EXPECT_EQ(file_time_from_unix(-11644473600LL - 1, 0), 0u);
}

TEST(FormatFileTime, TodayAndOtherDays) {
    const char* old_tz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. The zone belongs to the whole
    // process and is restored at the end.
    std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::time_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
    auto ft = [](std::time_t t) { return file_time_from_unix(t, 0); };
    struct Case { std::optional<std::uint64_t> time; const char* text; };
    const Case cases[] = {
        {std::nullopt, "Unknown"},
        {ft(now - 3600), "今天 21:13"},
        {ft(now + 600), "今天 22:23"},   // later today still counts as today
        {ft(1699920000), "今天 00:00"},  // local midnight
        {ft(1699919999), "2023-11-13 23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_file_time(c.time, now), c.text);
    }
    // Today in UTC but yesterday on the local date of a zone ahead of it.
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // In Tokyo, nine hours ahead, now is 07:13:20 on the 15th, so 22:53:20 on the 14th is
    // yesterday and 00:01 is today.
    EXPECT_EQ(format_file_time(ft(1699970000), now), "2023-11-14 22:53:20");
    EXPECT_EQ(format_file_time(ft(1699974060), now), "今天 00:01");
    if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}
