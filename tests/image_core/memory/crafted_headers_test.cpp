// Tiny files whose headers claim near-limit images: each reader must answer without taking
// (or touching) the memory the header asks for. Peak resident memory is measured in a child
// process so one case cannot hide another's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "src/commands/image/thumbnail.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vistelo;
using namespace vistelo::testing;
using image_core::Format;

namespace {

constexpr std::uint32_t kW = 11000, kH = 12000;  // 528 MB as RGBA: just inside the decode limit
constexpr long kPeakLimitKiB = 64 * 1024;

std::uint32_t crc32(const std::string& s, std::size_t from, std::size_t to) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= static_cast<std::uint8_t>(s[i]);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string le16s(std::uint16_t v) { std::string s(2, '\0'); put_le16(s, 0, v); return s; }
std::string le32s(std::uint32_t v) { std::string s(4, '\0'); put_le32(s, 0, v); return s; }
std::string be32s(std::uint32_t v) { std::string s(4, '\0'); put_be32(s, 0, v); return s; }

std::string png_chunk(const std::string& type, const std::string& body) {
    std::string c = be32s(static_cast<std::uint32_t>(body.size())) + type + body;
    return c + be32s(crc32(c, 4, c.size()));
}

std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string ihdr = be32s(w) + be32s(h) + std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
}

std::string dib_header(std::uint32_t w, std::uint32_t h, std::uint16_t bpp) {
    return le32s(40) + le32s(w) + le32s(h) + le16s(1) + le16s(bpp) + std::string(24, '\0');
}

std::string gif(std::uint32_t frame_w, std::uint32_t frame_h, const std::string& lzw) {
    std::string g = "GIF89a" + le16s(kW) + le16s(kH) + std::string("\x80\x00\x00", 3) + std::string("\0\0\0\xff\xff\xff", 6);
    g += "\x2c" + le16s(0) + le16s(0) + le16s(static_cast<std::uint16_t>(frame_w)) + le16s(static_cast<std::uint16_t>(frame_h));
    return g + std::string("\x00\x02", 2) + lzw + std::string("\x00\x3b", 2);
}

// A little-endian TIFF of one grey 8-bit strip of `strip` bytes, with the given compression.
std::string tiff(std::uint16_t compression, std::size_t strip) {
    const std::uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3}, {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    const std::uint32_t values[] = {kW, kH, 8, compression, 1, 8 + 2 + 9 * 12 + 4, 1, kH, static_cast<std::uint32_t>(strip)};
    std::string ifd(2 + 9 * 12 + 4, '\0');
    put_le16(ifd, 0, 9);
    for (int i = 0; i < 9; ++i) {
        put_le16(ifd, 2 + i * 12, tags[i][0]);
        put_le16(ifd, 4 + i * 12, tags[i][1]);
        put_le32(ifd, 6 + i * 12, 1);
        put_le32(ifd, 10 + i * 12, values[i]);
    }
    return std::string("II*\0\x08\0\0\0", 8) + ifd + std::string(strip, '\x78');
}

struct Crafted {
    const char* name;
    const char* ext;
    std::string bytes;
    std::string want;  // a piece of the decode error; empty: the image decodes at kW x kH
};

// This machine's kernel has no shared zero page, so even reading rows that were never written
// makes them resident; the thumbnail of the one real image in the table reads every row of its
// square, so its peak is left out there (on other kernels it stays low as well).
bool thumbnail_measured(const Crafted& c) { return !c.want.empty(); }

std::vector<Crafted> crafted_cases() {
    std::vector<Crafted> cases;
    cases.push_back({"bmp without pixel data", "bmp",
                     "BM" + le32s(54) + le32s(0) + le32s(54) + dib_header(kW, kH, 24), "truncated pixel data"});
    cases.push_back({"ico with a dib entry", "ico",
                     std::string("\0\0\1\0\1\0", 6) + std::string("\0\0\0\0\1\0\x20\0", 8) + le32s(40) + le32s(22) +
                         dib_header(kW, 2 * kH, 32),
                     "truncated pixel data"});
    cases.push_back({"png with a tiny idat", "png",
                     png_header(kW, kH) + png_chunk("IDAT", "\x78\x01\x01\x00\x00\xff\xff") + png_chunk("IEND", ""),
                     "unexpected end of file"});
    // Long enough for deflate's ratio, but not a deflate stream: fails on its first row, and
    // the rows it never wrote were never made resident.
    cases.push_back({"png with a long corrupt idat", "png",
                     png_header(kW, kH) + png_chunk("IDAT", "\x78\x01" + std::string(400000, '\xff')) + png_chunk("IEND", ""),
                     "PNG:"});
    cases.push_back({"gif frame with a tiny stream", "gif", gif(kW, kH, std::string("\x02\x44\x01", 3)), "GIF:"});
    // A valid 1 x 1 frame on a huge screen: a real image, mostly never-written transparent rows.
    cases.push_back({"gif 1x1 frame on a huge screen", "gif", gif(1, 1, std::string("\x02\x44\x01", 3)), ""});
    {
        std::string vp8l = std::string("\x2f", 1) + le32s((kW - 1) | (kH - 1) << 14) + std::string(12, '\0');
        cases.push_back({"webp vp8l chunk longer than the file", "webp",
                         "RIFF" + le32s(4 + 8 + 1000) + "WEBPVP8L" + le32s(1000) + vp8l, "unexpected end of file"});
    }
    cases.push_back({"tiff uncompressed tiny strip", "tif", tiff(1, 4), "truncated pixel data"});
    cases.push_back({"tiff deflate tiny strip", "tif", tiff(8, 1000), "truncated pixel data"});
    {
        std::string jpg = jpeg_bytes(gradient_rgb(16, 16));
        const std::size_t sof = jpg.find("\xFF\xC0");
        jpg[sof + 5] = static_cast<char>(kH >> 8);
        jpg[sof + 6] = static_cast<char>(kH & 0xFF);
        jpg[sof + 7] = static_cast<char>(kW >> 8);
        jpg[sof + 8] = static_cast<char>(kW & 0xFF);
        cases.push_back({"baseline jpeg sof", "jpg", jpg, "Premature end of JPEG file"});
    }
    return cases;
}

struct ChildAnswer {
    std::string text;
    long peak_kib = -1;
};

long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// Runs fn in a child process, whose peak is reset first, and hands back its text and peak.
ChildAnswer in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);  // the peak restarts from what the child holds now
            std::fclose(f);
        }
        const std::string text = fn();
        const std::string out = std::to_string(peak_kib()) + "\n" + text;
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildAnswer a;
    const auto nl = all.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) return a;
    a.peak_kib = std::stol(all.substr(0, nl));
    a.text = all.substr(nl + 1);
    return a;
}

}  // namespace

// Every entry that decodes a whole file: the codec itself, metadata and the thumbnail builder.
TEST(CraftedHeaders, AnswerWithoutTakingTheMemoryTheyClaim) {
    TempDir dir;
    for (const Crafted& c : crafted_cases()) {
        const auto path = (dir / (std::string("crafted.") + c.ext)).string();
        write_file(path, c.bytes);
        const ChildAnswer a = in_child([&] {
            std::string text;
            auto d = image_core::decode_image(as_bytes(c.bytes), image_core::detect_format(as_bytes(c.bytes), path));
            text += d ? "decoded " + std::to_string(d->width) + "x" + std::to_string(d->height) : d.error();
            d = {};
            auto info = metadata::image_file_info(path);
            text += "\nmetadata " + (info ? std::to_string(info->width) + "x" + std::to_string(info->height) : "none");
            if (thumbnail_measured(c)) {
                auto thumb = image::build_thumbnail_rgb(path, 144);
                text += "\nthumbnail " + (thumb ? std::string("built") : thumb.error());
            }
            return text;
        });
        SCOPED_TRACE(c.name);
        ASSERT_GT(a.peak_kib, 0) << "the child did not answer";
        EXPECT_LT(a.peak_kib, kPeakLimitKiB) << a.text;
        if (c.want.empty()) {
            const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
            EXPECT_NE(a.text.find("decoded " + size), std::string::npos) << a.text;
            EXPECT_NE(a.text.find("metadata " + size), std::string::npos) << a.text;
            EXPECT_TRUE(image::build_thumbnail_rgb(path, 144));
        } else {
            const std::string first = a.text.substr(0, a.text.find('\n'));
            EXPECT_NE(first.find(c.want), std::string::npos) << a.text;
            EXPECT_NE(a.text.find("metadata 0x0"), std::string::npos) << a.text;
            // The thumbnail answers the same decoding error.
            EXPECT_NE(a.text.find("thumbnail " + first), std::string::npos) << a.text;
        }
    }
}
