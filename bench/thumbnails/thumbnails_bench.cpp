// Cold thumbnails of large JPEGs and PNGs at 144 px, ours against vipsthumbnail on the same files
// in the same run; the same JPEGs carrying an Adobe RGB profile against themselves without it;
// warm cache hits per second; peak RSS of one 24 MP thumbnail; peak RSS of a
// folder of tiny files whose headers claim near-limit images.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lcms2.h>
#include <png.h>

#include "src/commands/image/thumbnail.hpp"
#include "src/image_core/codecs/jpeg.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using Clock = std::chrono::steady_clock;

// Builds its own test pictures, has this project's thumbnailer and vipsthumbnail work through the
// same files, and prints time, memory and cache-hit figures for both. Generated photos are kept in
// the data folder and reused, while output and caches go to a work folder that is deleted at the
// end. The two tools are matched by giving the reference one single-threaded process for every
// thread ours uses. Order matters in main: memory is measured first in child processes, the cold
// runs follow, and the warm loop then reads the cache that the last cold run left behind. The
// cache folder is passed through VISTELO_CACHE_DIR, so it is state shared by the whole process.
extern char** environ;

namespace {

// An empty variable counts as unset. Text that is not a number goes through atoi and gives 0, not
// the fallback.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Photo-like content: smooth colour fields, some texture and sensor-like noise.
image_core::Image synthetic_photo(std::uint32_t w, std::uint32_t h, unsigned seed) {
    // Each image has its own generator seeded from the argument, so the same seed gives the same
    // pixels whichever thread draws it.
    image_core::Image img{w, h, image_core::PixelType::Rgb8, {}};
    img.pixels.resize(img.stride() * h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    // The seed also varies the wave counts, so neighbouring files differ in layout and not just in
    // noise. Seed 5003 gives fx = 3 + 3 = 6 and fy = 2 + 5 = 7.
    const double fx = 3 + seed % 5, fy = 2 + seed % 7;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        const double v = double(y) / h;
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w;
            const double t = std::sin(u * fx * 6.283 + v * 2) * std::cos(v * fy * 6.283);
            const int base[3] = {int(120 + 90 * t + 30 * u), int(110 + 60 * std::sin(v * 9 + u * 4)), int(100 + 80 * v - 40 * t)};
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
        }
    }
    return img;
}

// Writes 8-bit RGB rows without interlacing, so the image must have the Rgb8 layout. Returns false
// when the file cannot be opened, libpng reports an error, or the final close fails.
bool write_png(const fs::path& path, const image_core::Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns nonzero. Both
    // the write struct and the file have to be released here because the rest of the function is
    // skipped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, const_cast<png_bytep>(img.row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at this close, so a full disk can first show up here.
    return std::fclose(f) == 0;
}

// Calls fn once for every index below n and returns when all the threads have finished. fn runs on
// several threads at once, so whatever it shares needs its own protection; threads must be at
// least 1 or nothing runs.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The atomic increment hands each index to a single thread, so a slow item does not
            // hold up the others. Each thread stops at its first index at or past n, which leaves
            // the counter above n.
            for (std::size_t i; (i = next++) < n;) fn(i);
        });
    // The threads hold references to locals and to fn, so they must be joined before this frame
    // goes away.
    for (auto& t : pool) t.join();
}

// Returns count paths named from 1000 upwards and creates those that do not exist yet. The size is
// not part of the name, so files of another size need another folder or the old ones are reused.
std::vector<std::string> ensure_inputs(const fs::path& dir, const char* kind, int count, std::uint32_t w, std::uint32_t h) {
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back((dir / (std::to_string(1000 + i) + "." + kind)).string());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!fs::exists(files[i])) missing.push_back(i);
    if (!missing.empty()) std::fprintf(stderr, "generating %zu %s inputs of %ux%u in %s\n", missing.size(), kind, w, h, dir.c_str());
    parallel_for(missing.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t k) {
        const std::size_t i = missing[k];
        // PNG seeds start at 5000, so the first PNG does not repeat the picture of the first JPEG.
        auto img = synthetic_photo(w, h, static_cast<unsigned>(i + (kind[0] == 'p' ? 5000 : 0)));
        // The image is written under a temporary name and renamed once complete. An interrupted
        // run therefore leaves no half-written file that the exists check would accept next time.
        const fs::path tmp = files[i] + ".part";
        bool ok;
        if (kind[0] == 'j') {
            auto jpg = image_core::encode_jpeg(img, 90);
            ok = jpg.has_value();
            if (ok) {
                FILE* f = std::fopen(tmp.c_str(), "wb");
                ok = f && std::fwrite(jpg->data(), 1, jpg->size(), f) == jpg->size();
                // The close runs even after a short write, because it stands before the && and so
                // is not skipped.
                if (f) ok = std::fclose(f) == 0 && ok;
            }
        } else {
            ok = write_png(tmp, img);
        }
        if (ok) fs::rename(tmp, files[i]);
    });
    return files;
}

// Copies of `files` with an Adobe RGB profile in an APP2 segment after SOI, as cameras write it.
std::vector<std::string> ensure_profiled(const fs::path& dir, const std::vector<std::string>& files) {
    const cmsCIExyY white{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256);
    // All three channels share one curve, which is why it is freed once.
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number n = 0;
    // Called with no buffer, this only reports the size needed; the second call fills the string.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::string icc(n, '\0');
    cmsSaveProfileToMem(p, icc.data(), &n);
    cmsCloseProfile(p);
    cmsFreeToneCurve(g);
    // The segment length counts its own 2 bytes, the 14-byte ICC header and the profile, but not
    // the marker. It has to fit in 16 bits, so the profile may be at most 65519 bytes. A 500-byte
    // profile gives 516, stored high byte first as 02 04.
    const std::size_t len = 2 + 14 + icc.size();
    const std::string app2 = std::string("\xFF\xE2", 2) + char(len >> 8) + char(len & 0xFF) +
                             std::string("ICC_PROFILE\0\x01\x01", 14) + icc;
    fs::create_directories(dir);
    std::vector<std::string> out;
    for (const auto& f : files) {
        const fs::path target = dir / fs::path(f).filename();
        if (!fs::exists(target)) {
            std::ifstream in(f, std::ios::binary);
            const std::string jpg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream o(target.string() + ".part", std::ios::binary);
            // The first two bytes are the SOI marker, which must stay in front; the profile
            // segment goes directly after it.
            o << jpg.substr(0, 2) << app2 << jpg.substr(2);
            // Closing flushes the stream, so the rename publishes a complete file.
            o.close();
            fs::rename(target.string() + ".part", target);
        }
        out.push_back(target.string());
    }
    return out;
}

// Headers of 11000 x 12000 images (528 MB as RGBA, inside the decode limit) with almost no
// pixel data, in each format a folder of downloads might hold.
std::string le16s(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
// Low half first, so 11000 (hex 2AF8) becomes F8 2A 00 00.
std::string le32s(std::uint32_t v) { return le16s(std::uint16_t(v & 0xFFFF)) + le16s(std::uint16_t(v >> 16)); }
// High byte first, so 11000 becomes 00 00 2A F8.
std::string be32s(std::uint32_t v) { return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; }

// Lays out length, type, body and CRC. The length counts the body alone, so an empty IEND body
// stores 0.
std::string png_chunk(const std::string& type, const std::string& body) {
    std::string c = be32s(static_cast<std::uint32_t>(body.size())) + type + body;
    std::uint32_t crc = 0xFFFFFFFFu;
    // Starts at 4 because the CRC covers the type and body but not the length field.
    for (std::size_t i = 4; i < c.size(); ++i) {
        crc ^= static_cast<std::uint8_t>(c[i]);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return c + be32s(crc ^ 0xFFFFFFFFu);
}

// Unlike the photos, these files are rewritten on every run. Literals with zero bytes inside are
// given an explicit length, since a plain conversion to std::string would stop at the first zero.
std::vector<std::string> ensure_crafted(const fs::path& dir) {
    constexpr std::uint32_t w = 11000, h = 12000;
    const std::string dib = le32s(40) + le32s(w) + le32s(h) + le16s(1) + le16s(24) + std::string(24, '\0');
    // An ICO stores twice the picture height here, because the colour rows and the mask rows are
    // counted together.
    const std::string ico_dib = le32s(40) + le32s(w) + le32s(2 * h) + le16s(1) + le16s(32) + std::string(24, '\0');
    std::string tiff = std::string("II*\0\x08\0\0\0", 8) + le16s(9);
    const std::uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3}, {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    // The strip offset is the 8-byte header, the 2-byte entry count, 9 entries of 12 bytes and the
    // 4-byte next-directory link: 122, where the filler bytes start. Adding a tag changes this sum
    // and the count written above.
    const std::uint32_t values[] = {w, h, 8, 8, 1, 8 + 2 + 9 * 12 + 4, 1, h, 64};
    for (int i = 0; i < 9; ++i) tiff += le16s(tags[i][0]) + le16s(tags[i][1]) + le32s(1) + le32s(values[i]);
    tiff += le32s(0) + std::string(64, 'x');
    std::string jpg = *image_core::encode_jpeg(synthetic_photo(16, 16, 1), 90);
    const std::size_t sof = jpg.find("\xFF\xC0");
    // Height and width sit 5 bytes past the frame marker, after the marker, the segment length and
    // the precision byte. Height comes first, so the bytes written are 2E E0 2A F8.
    jpg.replace(sof + 5, 4, std::string{char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF)});
    const std::string gif_head = "GIF89a" + le16s(w) + le16s(h) + std::string("\x80\0\0\0\0\0\xff\xff\xff", 9);
    // Width and height are stored minus one in 14 bits each: 10999 in the low bits and 11999
    // shifted above them.
    const std::string vp8l = std::string("\x2f", 1) + le32s((w - 1) | (h - 1) << 14) + std::string(12, '\0');
    const std::vector<std::pair<const char*, std::string>> kinds = {
        {"bmp", "BM" + le32s(54) + le32s(0) + le32s(54) + dib},
        {"ico", std::string("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14) + le32s(40) + le32s(22) + ico_dib},
        {"png", std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", be32s(w) + be32s(h) + std::string("\x08\x02\0\0\0", 5)) +
                    png_chunk("IDAT", std::string("\x78\x01\x01\0\0\xff\xff", 7)) + png_chunk("IEND", "")},
        {"gif", gif_head + "\x2c" + le16s(0) + le16s(0) + le16s(w) + le16s(h) + std::string("\0\x02\x02\x44\x01\0\x3b", 7)},
        {"webp", "RIFF" + le32s(4 + 8 + 1000) + "WEBPVP8L" + le32s(1000) + vp8l},
        {"tif", tiff},
        {"jpg", jpg},
    };
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < 64; ++i) {
        // Cycles through the seven formats, so 64 files give ten BMPs and nine of each other kind.
        const auto& [ext, bytes] = kinds[i % kinds.size()];
        const fs::path f = dir / ("crafted-" + std::to_string(i) + "." + ext);
        FILE* out = std::fopen(f.c_str(), "wb");
        if (out) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        files.push_back(f.string());
    }
    return files;
}

// Runs the command lines in parallel; the wall time in ms, and the largest child RSS in KiB.
// `vips_threads` > 0 sets each reference process's thread count.
std::pair<double, long> run_processes(const std::vector<std::vector<std::string>>& cmds, bool single_thread,
                                      int vips_threads = 0) {
    std::vector<std::string> env_store;
    // An inherited setting is dropped so that the caller's shell cannot change the reference's
    // thread count.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("VIPS_CONCURRENCY=")) env_store.emplace_back(*e);
    // single_thread wins over vips_threads. With neither, the variable stays unset and libvips
    // picks its own default.
    if (single_thread) env_store.emplace_back("VIPS_CONCURRENCY=1");
    else if (vips_threads > 0) env_store.emplace_back("VIPS_CONCURRENCY=" + std::to_string(vips_threads));
    std::vector<char*> envp;
    // The pointers refer into env_store, so nothing may be added to it after this loop.
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    auto start = Clock::now();
    std::vector<pid_t> pids;
    std::vector<std::vector<std::string>> store = cmds;
    // Every process is started before the first wait, which is what makes them run side by side.
    for (auto& cmd : store) {
        std::vector<char*> argv;
        for (auto& a : cmd) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv[0]);
            std::exit(2);
        }
        pids.push_back(pid);
    }
    long rss = 0;
    for (pid_t pid : pids) {
        int status = 0;
        struct rusage ru {};
        // wait4 returns the usage of this one child, so the result is the largest single process
        // and not a sum.
        wait4(pid, &status, 0, &ru);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "reference tool failed\n");
        rss = std::max(rss, ru.ru_maxrss);
    }
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), rss};
}

// Deals the files out in turn, so 200 files over 8 processes are 25 each. vipsthumbnail replaces
// the %s in the output pattern with the input's base name.
std::vector<std::vector<std::string>> vips_commands(const std::vector<std::string>& files, unsigned procs, const fs::path& out) {
    std::vector<std::vector<std::string>> cmds(procs);
    for (auto& c : cmds) c = {"vipsthumbnail", "-s", "144", "-m", "centre", "-o", (out / "%s.jpg[Q=80]").string()};
    for (std::size_t i = 0; i < files.size(); ++i) cmds[i % procs].push_back(files[i]);
    return cmds;
}

// Empties the cache folder before the clock starts and leaves it filled, which the warm loop in
// main depends on. The folder passed in is deleted with everything in it.
double ours_cold(const std::vector<std::string>& files, unsigned threads, const fs::path& cache) {
    fs::remove_all(cache);
    fs::create_directories(cache);
    ::setenv("VISTELO_CACHE_DIR", cache.c_str(), 1);
    std::atomic<int> failures{0};
    auto start = Clock::now();
    parallel_for(files.size(), threads, [&](std::size_t i) {
        if (!image::get_thumbnail_path(files[i], 144)) ++failures;
    });
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (failures) std::fprintf(stderr, "%d thumbnails failed\n", failures.load());
    return ms;
}

// A ratio below 1 means ours took less than the reference.
void line(const char* figure, double ours, double ref, const char* unit = "ms") {
    std::printf("bench thumbnails.%s: ours %.0f %s, vipsthumbnail %.0f %s, ratio %.2f\n", figure, ours, unit, ref, unit,
                ours / ref);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const char* data_env = std::getenv("VISTELO_BENCH_DATA");
    const fs::path data = fs::path(data_env && *data_env ? data_env : (std::string(std::getenv("HOME")) + "/.cache/vistelo-bench")) / "thumbnails";
    const int jpeg_count = env_int("BENCH_JPEG_COUNT", 200), png_count = env_int("BENCH_PNG_COUNT", 200);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto jpegs = ensure_inputs(data / "jpeg-24mp", "jpg", jpeg_count, 6000, 4000);
    auto pngs = ensure_inputs(data / "png-12mp", "png", png_count, 4000, 3000);
    const fs::path work = data / "work";

    // Peak RSS first, while this process has no threads to copy into the child.
    const auto crafted = ensure_crafted(data / "crafted");
    long crafted_rss = 0;
    {
        fs::remove_all(work / "crafted-cache");
        fs::create_directories(work / "crafted-cache");
        ::setenv("VISTELO_CACHE_DIR", (work / "crafted-cache").c_str(), 1);
        pid_t pid = fork();
        if (pid == 0) {
            // Every file is refused: what counts is what the refusals cost at once.
            std::ostringstream quiet;
            parallel_for(crafted.size(), 8, [&](std::size_t i) { (void)image::build_thumbnail_rgb(crafted[i], 144, quiet); });
            // _exit skips the exit handlers and does not flush stdio buffers copied from the
            // parent, so no output appears twice.
            _exit(0);
        }
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        crafted_rss = ru.ru_maxrss;
    }
    fs::remove_all(work / "vips-crafted");
    fs::create_directories(work / "vips-crafted");
    // One process takes all the files with 8 threads, to match the 8 threads of the child above.
    const long vips_crafted_rss = run_processes(vips_commands(crafted, 1, work / "vips-crafted"), false, 8).second;

    long ours_rss = 0;
    {
        fs::remove_all(work / "rss");
        fs::create_directories(work / "rss");
        ::setenv("VISTELO_CACHE_DIR", (work / "rss").c_str(), 1);
        pid_t pid = fork();
        if (pid == 0) _exit(image::get_thumbnail_path(jpegs[0], 144) ? 0 : 1);
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        ours_rss = ru.ru_maxrss;
    }
    fs::remove_all(work / "vips-rss");
    fs::create_directories(work / "vips-rss");
    auto [unused, vips_rss] = run_processes(vips_commands({jpegs[0]}, 1, work / "vips-rss"), false);
    (void)unused;

    struct Set { const char* name; const std::vector<std::string>* files; };
    // Follows the set whose cold run came last. With no PNGs it stays on the JPEGs, so the warm
    // loop reads files that are in the cache.
    const std::vector<std::string>* last = &jpegs;
    for (Set set : {Set{"jpeg", &jpegs}, Set{"png", &pngs}}) {
        if (set.files->empty()) continue;
        last = set.files;
        for (unsigned threads : {1u, cores}) {
            const std::string figure = std::string(set.name) + "-cold-" + (threads == 1 ? "1thread" : std::to_string(threads) + "threads");
            fs::remove_all(work / "vips");
            fs::create_directories(work / "vips");
            // As many processes as ours has threads, each limited to one thread. Their start-up
            // time is part of the figure.
            auto [vips_ms, rss] = run_processes(vips_commands(*set.files, threads, work / "vips"), true);
            (void)rss;
            double ours_ms = ours_cold(*set.files, threads, work / "cache");
            line(figure.c_str(), ours_ms, vips_ms);
        }
    }

    // Warm: every file of the last set is cached now (its last run built them all).
    std::size_t hits = 0;
    auto start = Clock::now();
    double elapsed = 0;
    // Runs whole passes until a second has gone by, then divides by the real elapsed time. With
    // 200 files and 3 ms per pass, that is 334 passes, 66800 hits in 1002 ms, or about 66667 per
    // second.
    while (elapsed < 1000) {
        for (const auto& f : *last) hits += image::get_thumbnail_path(f, 144).has_value();
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::printf("bench thumbnails.warm-hits: ours %.0f hits per second (1 thread)\n", hits * 1000.0 / elapsed);
    std::printf("bench thumbnails.peak-rss-24mp: ours %.1f MiB, vipsthumbnail %.1f MiB, ratio %.2f\n", ours_rss / 1024.0,
                vips_rss / 1024.0, double(ours_rss) / vips_rss);
    std::printf("bench thumbnails.crafted-peak: ours %.1f MiB, vipsthumbnail %.1f MiB, ratio %.2f\n", crafted_rss / 1024.0,
                vips_crafted_rss / 1024.0, double(crafted_rss) / vips_crafted_rss);
    // A profile costs converting the scaled decode's rows (a quarter megapixel of a 24 MP
    // file): same files, same run, best of five alternating rounds so a neighbour's load hits
    // both sides alike.
    if (!jpegs.empty()) {
        const std::vector<std::string> plain(jpegs.begin(), jpegs.begin() + std::min<std::size_t>(jpegs.size(), 40));
        // The copies are made before the rounds, so creating them is not timed. These rounds empty
        // the same cache folder, so they have to come after the warm loop.
        const auto profiled = ensure_profiled(data / "jpeg-24mp-adobe", plain);
        double plain_ms = 1e300, profiled_ms = 1e300;
        for (int round = 0; round < 5; ++round) {
            plain_ms = std::min(plain_ms, ours_cold(plain, 1, work / "cache"));
            profiled_ms = std::min(profiled_ms, ours_cold(profiled, 1, work / "cache"));
        }
        std::printf("bench thumbnails.jpeg-profiled-cold-1thread: ours %.0f ms, same files without profile %.0f ms, "
                    "ratio %.2f\n", profiled_ms, plain_ms, profiled_ms / plain_ms);
        std::fflush(stdout);
    }

    // Only the scratch folder goes; the generated photos and profiled copies stay for the next
    // run.
    fs::remove_all(work);
    return 0;
}
