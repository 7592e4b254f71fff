/*
 * Tests thumbnails from two sides: the cached path and data URL that callers ask for, and the
 * builders that make the pixels beneath them. Path tests write a picture into a temporary folder,
 * request a size and compare the result with the file name worked out from the file's signature
 * and that size. Build tests run the fast path and the fallback on the same bytes and compare
 * their pixels. CacheRootGuard redirects the cache through an environment variable and has to
 * exist before the first request of a test that inspects cache entries.
 */
#include "src/commands/image/thumbnail.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using namespace vistelo::testing;
using image_core::Image;

namespace {

Image decode_jpeg_file(const std::string& path) {
    auto bytes = image_core::read_file_bytes(path);
    EXPECT_TRUE(bytes);
    auto img = image_core::decode_jpeg(*bytes, {});
    EXPECT_TRUE(img) << (img ? "" : img.error());
    // A failed decode is recorded as a test failure and gives an empty Image, so the caller's size
    // checks run on 0 x 0 instead of touching a missing value.
    return img ? *img : Image{};
}

// Largest and mean absolute per-channel difference.
std::pair<int, double> difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    int worst = 0;
    double sum = 0;
    // Stops at the shorter buffer, so a size mismatch is reported above without reading past
    // either end.
    for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) {
        int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    // The divisor is at least 1, so two empty images give a mean of 0 and not 0/0.
    return {worst, sum / std::max<std::size_t>(a.pixels.size(), 1)};
}

// Left half red, right half blue.
Image red_blue(std::uint32_t w, std::uint32_t h) {
    // Red and blue swap between 230 and 20 at the middle column while green stays at 20, so a test
    // can tell the halves apart from either channel.
    return make_image(w, h, PixelType::Rgb8, [w](auto x, auto, auto c) -> std::uint32_t {
        bool left = x < w / 2;
        return c == 0 ? (left ? 230u : 20u) : c == 2 ? (left ? 20u : 230u) : 20u;
    });
}

// A cache root of the test's own, so counts of cache entries see only this test's files.
class CacheRootGuard {
public:
    CacheRootGuard() {
        const char* old = std::getenv("VISTELO_CACHE_DIR");
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        if (old) saved_ = old;
        ::setenv("VISTELO_CACHE_DIR", dir_.path().c_str(), 1);
    }
    // A variable that was unset before is removed again, not left as an empty string. This body
    // runs before dir_ is destroyed, so the variable stops naming the folder before the folder's
    // guard goes.
    ~CacheRootGuard() {
        if (saved_) ::setenv("VISTELO_CACHE_DIR", saved_->c_str(), 1);
        else ::unsetenv("VISTELO_CACHE_DIR");
    }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST(ThumbnailKey, MatchesTheReferenceVector) {
    EXPECT_EQ(text::hash_key_parts({"thumb-v3", "windows-wic-fant-q80", "abc", "144"}), "76789d574ddc089f");
    // Thumbnails turned colour-managed under "thumb-v4": the raw ones under v3 are not served.
    EXPECT_EQ(image::thumbnail_key("abc", 144),
              text::hash_key_parts({"thumb-v4", "windows-wic-fant-q80", "abc", "144"}));
    // The literal pins the whole recipe: a change to the version text, the order of the parts or
    // the hash fails here, even if the comparison above still holds because both sides moved
    // together.
    EXPECT_EQ(image::thumbnail_key("abc", 144), "0fe6284df9b0759e");
}

TEST(ThumbnailPath, BuildsCachesAndKeysBySize) {
    CacheRootGuard cache;
    TempDir dir;
    auto src = (dir / "photo.png").string();
    write_file(src, png_bytes(gradient_rgb(300, 200)));
    // Size 0 stands for the default of 144, so both requests must land on the same cache entry.
    auto p0 = image::get_thumbnail_path(src, 0);
    ASSERT_TRUE(p0) << p0.error();
    auto p144 = image::get_thumbnail_path(src, 144);
    ASSERT_TRUE(p144);
    EXPECT_EQ(*p0, *p144);
    // The expected name is rebuilt from the file's signature and the size actually used, 144, not
    // the 0 that was asked for.
    const fs::path expected = paths::resolve_cache_root() / "thumbs" / (image::thumbnail_key(image::file_signature(src), 144) + ".jpg");
    EXPECT_EQ(*p0, expected.string());
    Image t = decode_jpeg_file(*p0);
    EXPECT_EQ(t.width, 144u);
    EXPECT_EQ(t.height, 144u);
    EXPECT_EQ(t.type, PixelType::Rgb8);

    auto p145 = image::get_thumbnail_path(src, 145);
    ASSERT_TRUE(p145);
    EXPECT_NE(*p145, *p0);
    EXPECT_EQ(decode_jpeg_file(*p145).width, 145u);

    // A touched file gets a new key; the old thumbnail stays.
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    // Only the timestamps change, the bytes stay the same; the new key therefore shows that the
    // signature depends on file times.
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    auto touched = image::get_thumbnail_path(src, 144);
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *p0);
    EXPECT_TRUE(fs::exists(*p0));
    // Nothing but finished thumbnails in the folder.
    for (const auto& e : fs::directory_iterator(fs::path(*p0).parent_path())) EXPECT_EQ(e.path().extension(), ".jpg");
}

// A cache hit is decided by the file name alone. The source here cannot be decoded, so a success
// can only come from the planted entry.
TEST(ThumbnailPath, AnEntryUnderTheKeyIsAnsweredWithoutDecoding) {
    CacheRootGuard cache;
    TempDir dir;
    auto src = (dir / "broken.png").string();
    write_file(src, "not an image at all");
    auto miss = image::get_thumbnail_path(src, 144);
    ASSERT_FALSE(miss);  // undecodable: nothing cached

    // The signature has to be taken after the last write to src, or the planted name would not
    // match the key that the next request computes.
    const fs::path cached = paths::resolve_cache_root() / "thumbs" / (image::thumbnail_key(image::file_signature(src), 144) + ".jpg");
    fs::create_directories(cached.parent_path());
    write_file(cached, "");  // even an empty or truncated file is the answer
    auto hit = image::get_thumbnail_path(src, 144);
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ(*hit, cached.string());
    EXPECT_EQ(read_file(cached), "");
}

// A link planted in place of the thumbnail folder is never written through: the folder is
// made anew, private, inside the cache root; a cache root others may write keeps none.
TEST(ThumbnailPath, OnlyAPrivateFolderInsideTheCacheRootHoldsThumbnails) {
    CacheRootGuard cache;
    TempDir dir;
    auto src = (dir / "photo.png").string();
    write_file(src, png_bytes(gradient_rgb(30, 20)));
    const fs::path root = paths::resolve_cache_root();
    fs::create_directory(dir / "notes");
    // The link stands where the thumbnail folder belongs. The request must replace it, and the
    // empty notes folder afterwards proves that nothing was written through it.
    fs::create_directory_symlink(dir / "notes", root / "thumbs");
    auto made = image::get_thumbnail_path(src, 144);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(fs::path(*made).parent_path(), root / "thumbs");
    EXPECT_FALSE(fs::is_symlink(root / "thumbs"));
    EXPECT_TRUE(fs::is_empty(dir / "notes"));
    struct stat st {};
    ASSERT_EQ(::stat((root / "thumbs").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions together with the
    // set-id and sticky bits, so an unexpected special bit would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ::chmod(root.c_str(), 0777);
    // The thumbnail made above still lies in the folder, yet the request is refused: the check on
    // the root comes before any cache hit.
    EXPECT_EQ(image::get_thumbnail_path(src, 144), std::unexpected(root.string() + " can be written by other users"));
    ::chmod(root.c_str(), 0700);
}

TEST(ThumbnailPath, Errors) {
    TempDir dir;
    EXPECT_EQ(image::get_thumbnail_path((dir / "none.png").string(), 144).error(), "File not found");
    EXPECT_EQ(image::get_thumbnail_data_url((dir / "none.png").string(), 144).error(), "File not found");
    fs::create_directory(dir / "folder.png");
    // A folder does exist, so it must be refused for another reason than a missing file, in spite
    // of its .png name.
    auto folder = image::get_thumbnail_path((dir / "folder.png").string(), 144);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error(), "File not found");

    auto src = (dir / "a.png").string();
    write_file(src, png_bytes(gradient_rgb(4, 4)));
    std::ostringstream log;
    EXPECT_EQ(image::build_thumbnail_rgb(src, 0, log).error(), "thumbnail size must be greater than zero");
    // At three bytes per pixel, 20000 x 20000 needs 1,200,000,000 bytes, more than the 536,870,912
    // of 512 MiB.
    EXPECT_EQ(image::build_thumbnail_rgb(src, 20000, log).error(), "thumbnail buffer size overflow");
    EXPECT_EQ(image::get_thumbnail_path(src, 20000).error(), "thumbnail buffer size overflow");
    // One row alone would take 12,000,000,000 bytes, which does not fit in 32 bits, so the stride
    // is refused before the buffer size matters.
    EXPECT_EQ(image::build_thumbnail_rgb(src, 4000000000u, log).error(), "thumbnail stride overflow");
    // 13377 x 13377 x 3 is 536,832,387 bytes and fits; a side of 13378 would need 536,912,652 and
    // would not.
    EXPECT_TRUE(image::build_thumbnail_rgb(src, 13377, log));  // just under the 512 MiB buffer
}

TEST(ThumbnailPath, ConcurrentRequestsForOneKeyAllSucceed) {
    CacheRootGuard cache;
    TempDir dir;
    auto src = (dir / "shared.jpg").string();
    write_file(src, jpeg_bytes(gradient_rgb(640, 480)));
    constexpr int kThreads = 8;
    // Each slot starts as an error, so one that no thread filled in would fail the checks below.
    // Each thread writes only its own element, so the vector needs no lock; it must not be resized
    // while they run.
    std::vector<std::expected<std::string, std::string>> results(kThreads, std::unexpected(std::string("not run")));
    std::vector<std::thread> threads;
    // The index is captured by value because i moves on while the threads run.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { results[i] = image::get_thumbnail_path(src, 96); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, *results[0]);
    }
    EXPECT_EQ(decode_jpeg_file(*results[0]).width, 96u);
    // One entry means that the racing builders agreed on one final file and left no temporary
    // files behind.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(fs::path(*results[0]).parent_path())) {
        ++entries;
        EXPECT_EQ(e.path().extension(), ".jpg") << e.path();
    }
    EXPECT_EQ(entries, 1u);
}

TEST(ThumbnailDataUrl, InlineJpegAndNoCache) {
    CacheRootGuard cache;
    TempDir dir;
    auto src = (dir / "a.bmp").string();
    write_file(src, bmp_bytes(gradient_rgb(50, 30), 24, false));
    auto url = image::get_thumbnail_data_url(src, 0);
    ASSERT_TRUE(url) << url.error();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    auto jpeg = text::base64_decode_strict(url->substr(prefix.size()));
    ASSERT_TRUE(jpeg);
    auto img = image_core::decode_jpeg(as_bytes(*jpeg), {});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 144u);  // small images are enlarged
    // The folder must not even have been created, which shows that this route leaves the thumbnail
    // cache alone.
    EXPECT_FALSE(fs::exists(paths::resolve_cache_root() / "thumbs"));
}

// The two routes reduce the picture differently, so their pixels may differ by at most 16 in one
// channel and 2.5 on average. The cases include pictures smaller than the asked size, which both
// routes must enlarge to the full square.
TEST(ThumbnailBuild, FastPathAndFallbackAgree) {
    struct Case { const char* name; std::string bytes; std::uint32_t size; };
    const Case cases[] = {
        {"jpeg landscape", jpeg_bytes(gradient_rgb(1600, 1000)), 144},
        {"jpeg portrait odd", jpeg_bytes(gradient_rgb(601, 900)), 144},
        {"jpeg smaller than size", jpeg_bytes(gradient_rgb(100, 80)), 144},
        {"webp lossy", webp_bytes(gradient_rgb(900, 700), false), 144},
        {"webp lossless", webp_bytes(gradient_rgb(333, 500), true), 100},
        {"webp smaller than size", webp_bytes(gradient_rgb(60, 40), true), 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fast = image::build_thumbnail_fast(as_bytes(c.bytes), c.size);
        ASSERT_EQ(fast.status, image::FastThumbnail::Status::Done) << fast.error;
        auto slow = image::build_thumbnail_fallback("x", as_bytes(c.bytes), c.size);
        ASSERT_TRUE(slow) << slow.error();
        ASSERT_EQ(fast.image.width, c.size);
        ASSERT_EQ(fast.image.height, c.size);
        auto [worst, mean] = difference(fast.image, *slow);
        EXPECT_LE(worst, 16);
        EXPECT_LE(mean, 2.5);
        // From a file, JPEG is decoded as it is read; the pixels must be the same.
        TempDir dir;
        // The name has no extension, so the format has to be recognised from the bytes.
        auto path = (dir / "f").string();
        write_file(path, c.bytes);
        std::ostringstream log;
        auto from_file = image::build_thumbnail_rgb(path, c.size, log);
        ASSERT_TRUE(from_file) << from_file.error();
        // Compared exactly, without the tolerance above: a quiet switch to the fallback for files
        // could show up here as differing pixels.
        EXPECT_EQ(from_file->pixels, fast.image.pixels);
    }
    // Formats without a fast path are left to the fallback.
    std::string png = png_bytes(gradient_rgb(10, 10));
    // NotHandled is no failure: it tells the caller to use the fallback.
    EXPECT_EQ(image::build_thumbnail_fast(as_bytes(png), 144).status, image::FastThumbnail::Status::NotHandled);
}

TEST(ThumbnailBuild, OrientedJpegIsUpright) {
    // Stored landscape red|blue with tag 6: displayed turned clockwise, red on top.
    TempDir dir;
    auto src = (dir / "phone.jpg").string();
    // The stored 400 x 200 picture is shown as 200 x 400 with the colours meeting at row 200. Its
    // centre square covers rows 100 to 300, so in the 64 pixel thumbnail they meet at row 32, well
    // away from the sampled rows 4 and 60.
    const std::string jpg = with_exif_orientation(jpeg_bytes(red_blue(400, 200)), 6);
    write_file(src, jpg);
    std::ostringstream log;
    auto thumb = image::build_thumbnail_rgb(src, 64, log);
    ASSERT_TRUE(thumb) << thumb.error();
    auto slow = image::build_thumbnail_fallback(src, as_bytes(jpg), 64);
    ASSERT_TRUE(slow);
    auto in_memory = image::build_thumbnail_fast(as_bytes(jpg), 64);
    ASSERT_EQ(in_memory.status, image::FastThumbnail::Status::Done) << in_memory.error;
    for (const Image* img : {&*thumb, &*slow, &in_memory.image}) {
        EXPECT_GT(px(*img, 32, 4, 0), 180u);   // top: red
        EXPECT_LT(px(*img, 32, 4, 2), 80u);
        EXPECT_GT(px(*img, 32, 60, 2), 180u);  // bottom: blue
        EXPECT_LT(px(*img, 32, 60, 0), 80u);
    }
    EXPECT_TRUE(log.str().empty());
}

TEST(ThumbnailBuild, FastPathFailureIsLoggedThenFallsBack) {
    TempDir dir;
    auto bad = (dir / "bad.jpg").string();
    // The first bytes are a real JPEG start, so the fast path accepts the file and then fails on
    // the rest. The length is given explicitly: 4 marker bytes and 23 of text.
    write_file(bad, std::string("\xFF\xD8\xFF\xE0garbage that is no JPEG", 27));
    std::ostringstream log;
    auto r = image::build_thumbnail_rgb(bad, 144, log);
    ASSERT_FALSE(r);
    // The fallback fails on the same bytes, and it is an error with the JPEG prefix that the
    // caller sees; the failure of the fast path shows only in the log.
    EXPECT_TRUE(r.error().starts_with("JPEG: ")) << r.error();
    EXPECT_TRUE(log.str().starts_with("WIC thumbnail failed for " + bad + ", fallback to ")) << log.str();

    // A PNG never takes the fast path, so nothing is logged.
    auto png = (dir / "a.png").string();
    write_file(png, png_bytes(gradient_rgb(20, 20)));
    std::ostringstream quiet;
    EXPECT_TRUE(image::build_thumbnail_rgb(png, 144, quiet));
    EXPECT_TRUE(quiet.str().empty());
}

TEST(ThumbnailBuild, CentreSquareAndFirstFrame) {
    TempDir dir;
    // 300 x 100: red | green | blue thirds; the centre square is the green third.
    auto src = (dir / "wide.png").string();
    // x / 100 is 0, 1 or 2 and lights the channel of that number. The centre square spans columns
    // 100 to 199, so it holds nothing but green.
    write_file(src, png_bytes(make_image(300, 100, PixelType::Rgb8, [](auto x, auto, auto c) { return c == x / 100 ? 255u : 0u; })));
    std::ostringstream log;
    auto t = image::build_thumbnail_rgb(src, 50, log);
    ASSERT_TRUE(t);
    EXPECT_EQ(px(*t, 25, 25, 1), 255u);
    EXPECT_EQ(px(*t, 25, 25, 0), 0u);
    EXPECT_GT(px(*t, 0, 25, 1), 200u);  // edges stay inside the square

    auto gif = (dir / "anim.gif").string();
    write_file(gif, gif_bytes(4, 4, std::vector<std::uint8_t>(16, 0), {0xFF0000, 0x0000FF}, -1, 3));
    auto g = image::build_thumbnail_rgb(gif, 8, log);
    ASSERT_TRUE(g);
    EXPECT_EQ(px(*g, 4, 4, 0), 255u);  // first frame red, later frames blue
}

// A picture past the decode limit is reduced as its rows are read, as any PNG thumbnail is.
TEST(ThumbnailBuild, PicturePastTheDecodeLimit) {
    TempDir dir;
    auto src = (dir / "flat16k.png").string();
    // Decoded whole as 8-bit RGB this would take 16384 x 16384 x 3 = 805,306,368 bytes.
    write_file(src, flat_png(16384, 16384, {30, 140, 200}));
    std::ostringstream log;
    auto t = image::build_thumbnail_rgb(src, 256, log);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->width, 256u);
    EXPECT_NEAR(px(*t, 128, 128, 2), 200, 2);
}

TEST(ThumbnailBuild, HeicGoesThroughLibheif) {
    const std::string heic = heic_bytes(gradient_rgb(320, 240));
    // The fixture comes back empty when no encoder is available, so the test is skipped there and
    // does not fail.
    if (heic.empty()) GTEST_SKIP() << "no HEVC encoder to make a fixture";
    TempDir dir;
    auto src = (dir / "phone.HEIC").string();
    write_file(src, heic);
    std::ostringstream log;
    auto t = image::build_thumbnail_rgb(src, 96, log);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->width, 96u);
    EXPECT_TRUE(log.str().empty()) << log.str();
    // Centre square of the gradient: red rises left to right, green top to bottom.
    EXPECT_LT(px(*t, 2, 48, 0), px(*t, 93, 48, 0));
    EXPECT_LT(px(*t, 48, 2, 1), px(*t, 48, 93, 1));
    // The codecs alone cannot read it.
    EXPECT_FALSE(image::build_thumbnail_fallback(src, as_bytes(heic), 96));
}
