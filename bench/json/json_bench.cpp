// Parse and print of a 1 MB document and a 3 KB message, ours against nlohmann-json's DOM.
#include "bench/timing.hpp"
#include "common/json/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using vistelo::bench::best_ms;

// A listing-like document: arrays of objects with strings, integers, doubles and flags.
std::string make_document(std::size_t target_bytes) {
    // A fixed seed, so repeated runs measure the same text.
    std::mt19937_64 rng(42);
    std::string out = "{\"version\":3,\"entries\":[";
    // The size is checked before an entry is added, so the text ends up past the target by at most
    // one entry plus the closing brackets.
    for (std::size_t i = 0; out.size() < target_bytes; ++i) {
        if (i) out += ',';
        out += "{\"path\":\"/home/user/Pictures/holiday-" + std::to_string(i) + "/IMG_" + std::to_string(rng() % 100000) +
               ".jpg\",\"file_size\":" + std::to_string(rng() % 50000000) +
               ",\"modified\":\"2026-11-0" + std::to_string(i % 9 + 1) + " 12:34:56\",\"similarity\":" +
               std::to_string(static_cast<double>(rng() % 1000000) / 1e6) + ",\"is_symlink\":" +
               (i % 7 ? "false" : "true") + ",\"tags\":[\"a\",\"\\u00e9t\\u00e9\",null]}";
    }
    out += "]}";
    return out;
}

void report(const char* figure, double ours, double theirs) {
    std::printf("bench json.%s: ours %.3f ms, nlohmann %.3f ms, ratio %.2f\n", figure, ours, theirs,
                ours / theirs);
}

}  // namespace

int main() {
    const std::string big = make_document(1 << 20);
    const std::string small = make_document(3 * 1024);
    // Collects a size from every parse and print so that the results are used; the exit status at
    // the end depends on it.
    std::size_t sink = 0;

    struct Input { const char* name; const std::string* text; int reps; };
    // One timed call makes reps passes, so the 3kb figures stand for 300 passes, not one message.
    for (const Input in : {Input{"1mb", &big, 1}, Input{"3kb", &small, 300}}) {
        const double ours_parse = best_ms(15, [&] {
            // The top-level object has two members, version and entries, so a pass adds 2. The
            // result is dereferenced unchecked, so the text must be valid JSON.
            for (int i = 0; i < in.reps; ++i) sink += vistelo::json::parse(*in.text)->as_object().size();
        });
        const double theirs_parse = best_ms(15, [&] {
            for (int i = 0; i < in.reps; ++i) sink += nlohmann::json::parse(*in.text).size();
        });
        // Parsed once outside the timed code, so the print figures cover serialising alone.
        const auto ours_doc = *vistelo::json::parse(*in.text);
        const auto theirs_doc = nlohmann::json::parse(*in.text);
        const double ours_print = best_ms(15, [&] {
            for (int i = 0; i < in.reps; ++i) sink += vistelo::json::write_compact(ours_doc).size();
        });
        const double theirs_print = best_ms(15, [&] {
            for (int i = 0; i < in.reps; ++i) sink += theirs_doc.dump().size();
        });
        report((std::string("parse-") + in.name).c_str(), ours_parse, theirs_parse);
        report((std::string("print-") + in.name).c_str(), ours_print, theirs_print);
    }
    // Exits with 0 when sink is non-zero.
    return sink == 0;
}
