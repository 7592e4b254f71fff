/*
 * Checks the engine that compares two image files and the commands in front of it. A job looks in
 * three stores: a metrics record on disk answers first, then come the memory caches of decoded
 * images and of the normalized pair, and what is missing is computed and written back. Job ids
 * form one rising counter shared by runs and cancels, and a job whose id falls below it answers
 * "cancelled". Bench supplies two pictures, a private cache root and hooks that count decodes,
 * cancel at chosen checkpoints and collect profile lines.
 */
#include "src/commands/compare_pipeline/compare_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "src/commands/compare_pipeline/compare_commands.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "tests/commands/scanner/dispatch.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using namespace vistelo::testing;
using namespace vistelo::compare_pipeline;
using image_core::Image;
using image_core::PixelType;

namespace {

// Two images, their engine (with a private cache root) and a count of decodes per path.
struct Bench {
    // Declared first because the paths below are built from it, and private to each Bench, so no
    // record or file carries over from one test to another.
    TempDir dir;
    std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();
    std::map<std::string, int> decodes;
    std::function<void(int, std::uint64_t)> hook;
    // The callbacks hold this, so a Bench must outlive its engine and stay in place; declaring it
    // ahead of the engine gives that order.
    CompareEngineOptions options() {
        CompareEngineOptions o;
        o.cache_root = dir / "cache";
        o.on_decode = [this](const std::string& p) { ++decodes[p]; };
        o.before_checkpoint = [this](int n, std::uint64_t id) {
            if (hook) hook(n, id);
        };
        o.profile_sink = [this](const std::string& line) { lines.push_back(line); };
        return o;
    }
    std::vector<std::string> lines;
    Bench() {
        write_file(a, png_bytes(gradient_rgb(40, 30)));
        // Largest value 29 * 8 + 2 = 234, so nothing wraps in a byte. The width differs from a's
        // 40, which makes normalizing change the size.
        write_file(b, png_bytes(make_image(30, 30, PixelType::Rgb8, [](std::uint32_t x, std::uint32_t, unsigned c) {
                       return x * 8 + c;
                   })));
    }
    // Rebuilds the path the engine writes to, from the cache root and both file signatures in
    // their order, so the tests can look for, delete or spoil a record.
    fs::path record(const std::string& pa, const std::string& pb) {
        return metrics_cache_path(dir / "cache",
                                  compare_metrics_key(image::file_signature(pa), image::file_signature(pb)));
    }
};

struct Hits {
    bool a, b, normalized, metrics;
    friend bool operator==(const Hits&, const Hits&) = default;
};
Hits hits(const CompareJobProfile& p) {
    return {p.decoded_cache_hit_a, p.decoded_cache_hit_b, p.normalized_cache_hit, p.metrics_cache_hit};
}
std::ostream& operator<<(std::ostream& os, const Hits& h) {
    return os << "a=" << h.a << " b=" << h.b << " normalized=" << h.normalized << " metrics=" << h.metrics;
}

TEST(CompareEngine, CancelledAtEachCheckpointKeepsOnlyWhatWasDoneBefore) {
    struct Case {
        int checkpoint;
        Hits next;  // what the next job for the pair finds
    };
    // Each row lists what the cancelled job had finished: at checkpoint 2 the first image is
    // decoded, at 3 the second, at 5 the pair is normalized, and at 7 the record is on disk. The
    // last row shows no memory hits because a record answers the next job before the memory caches
    // are asked.
    const Case cases[] = {
        {1, {false, false, false, false}}, {2, {true, false, false, false}}, {3, {true, true, false, false}},
        {4, {true, true, false, false}},   {5, {true, true, true, false}},   {6, {true, true, true, false}},
        {7, {false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkpoint);
        Bench bench;
        CompareEngine engine(bench.options());
        bench.hook = [&](int n, std::uint64_t id) {
            // Cancels the job from inside its own run. Cancelling 5 raises the counter to 6, so
            // the later job with id 6 is still current.
            if (n == c.checkpoint) engine.cancel_compare_job(id);
        };
        auto r = engine.run_compare_job(bench.a, bench.b, 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
        // The record is written between checkpoints 6 and 7, so a cancel at 7 refuses the answer
        // and still leaves the work on disk.
        EXPECT_EQ(fs::exists(bench.record(bench.a, bench.b)), c.checkpoint == 7);
        EXPECT_TRUE(bench.lines.empty()) << "no profile line for a cancelled job";
        bench.hook = nullptr;
        auto next = engine.run_compare_job(bench.a, bench.b, 6);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(hits(next->profile), c.next);
    }
}

TEST(CompareEngine, JobIdsOnlyGoUp) {
    Bench bench;
    CompareEngine engine(bench.options());
    ASSERT_TRUE(engine.run_compare_job(bench.a, bench.b, 10));
    EXPECT_EQ(engine.latest_job_id(), 10u);
    EXPECT_TRUE(engine.run_compare_job(bench.a, bench.b, 10)) << "equality is not cancellation";
    const int decoded = bench.decodes[bench.a];
    auto older = engine.run_compare_job(bench.a, bench.b, 9);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), "cancelled");
    EXPECT_EQ(bench.decodes[bench.a], decoded);

    // Cancelling an id sets the counter one above it: 20 gives 21, so job 20 is refused and job 21
    // runs. The counter never moves back, which is why cancelling 5, which would give 6, changes
    // nothing.
    engine.cancel_compare_job(20);
    EXPECT_EQ(engine.latest_job_id(), 21u);
    EXPECT_FALSE(engine.run_compare_job(bench.a, bench.b, 20));
    EXPECT_TRUE(engine.run_compare_job(bench.a, bench.b, 21));
    engine.cancel_compare_job(UINT64_MAX);  // the increment wraps to 0: nothing changes
    EXPECT_EQ(engine.latest_job_id(), 21u);
    engine.cancel_compare_job(5);
    EXPECT_EQ(engine.latest_job_id(), 21u);
}

TEST(CompareEngine, SameFileOnBothSidesIsDecodedOnce) {
    Bench bench;
    CompareEngine engine(bench.options());
    auto r = engine.run_compare_job(bench.a, bench.a, 1);
    ASSERT_TRUE(r) << r.error();
    // The decoded cache goes by file signature, so side b finds what side a has just stored. The
    // pair itself is new, so it is still normalized and measured.
    EXPECT_EQ(hits(r->profile), (Hits{false, true, false, false}));
    EXPECT_EQ(bench.decodes[bench.a], 1);
    EXPECT_EQ(r->metrics.rms, 0.0);
    EXPECT_EQ(r->metrics.similarity, 1.0);
}

TEST(CompareEngine, AnswersFromTheRecordThenFromTheNormalizedPair) {
    Bench bench;
    CompareEngine engine(bench.options());
    auto first = engine.run_compare_job(bench.a, bench.b, 1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(hits(first->profile), (Hits{false, false, false, false}));
    EXPECT_EQ(first->metrics.width_a, 40u);
    EXPECT_EQ(first->metrics.height_b, 30u);
    EXPECT_EQ(first->metrics.norm_width, 30u);
    EXPECT_EQ(first->metrics.norm_height, 30u);
    EXPECT_EQ(first->pair_key, compare_pair_key(image::file_signature(bench.a), image::file_signature(bench.b)));

    auto second = engine.run_compare_job(bench.a, bench.b, 2);
    ASSERT_TRUE(second);
    // Both images are in memory by now, yet their flags stay false: the record ends the job before
    // those caches are looked up.
    EXPECT_EQ(hits(second->profile), (Hits{false, false, false, true}));
    EXPECT_EQ(second->profile.decode_ms + second->profile.normalize_ms + second->profile.rms_ms, 0u);
    EXPECT_EQ(second->metrics, first->metrics);
    EXPECT_EQ(bench.decodes[bench.a] + bench.decodes[bench.b], 2) << "a record hit decodes nothing";

    // A fresh engine (a restarted program) still has the record.
    CompareEngine restarted(bench.options());
    auto third = restarted.run_compare_job(bench.a, bench.b, 1);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->profile.metrics_cache_hit);

    // With the record gone the job falls back to memory, where it finds both images and the
    // normalized pair, and has just the measuring left to do.
    fs::remove(bench.record(bench.a, bench.b));
    auto fourth = engine.run_compare_job(bench.a, bench.b, 3);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(hits(fourth->profile), (Hits{true, true, true, false}));
    EXPECT_EQ(fourth->metrics, first->metrics);
    EXPECT_TRUE(fs::exists(bench.record(bench.a, bench.b)));

    // The swapped pair is another pair.
    auto swapped = engine.run_compare_job(bench.b, bench.a, 4);
    ASSERT_TRUE(swapped);
    EXPECT_NE(swapped->pair_key, first->pair_key);
    // Decoded images serve either order, but the normalized pair and the record are kept by
    // ordered pair.
    EXPECT_EQ(hits(swapped->profile), (Hits{true, true, false, false}));
}

TEST(CachedMetrics, StrictReadingOfRecords) {
    const CompareResult m{0.75, 0.25, 4, 3, 2, 1, 2, 1};
    const std::string good = serialize_cached_metrics("sa", "sb", m, 1700000000000);
    EXPECT_EQ(good,
              R"({"version":"rms-fir-bilinear-v2","signature_a":"sa","signature_b":"sb","metrics":{"similarity":0.75,)"
              R"("rms":0.25,"width_a":4,"height_a":3,"width_b":2,"height_b":1,"norm_width":2,"norm_height":1},)"
              R"("created_at_ms":1700000000000})");
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        bool hit;
    };
    // Layout and unknown keys are free, but the known keys must be present once with the right
    // type, range, version and signatures. 4294967296 is 2^32, one more than a 32-bit size can
    // hold. The swapped row is a well-formed record that belongs to the reverse pair. A miss is
    // the answer to all such faults, and the engine then computes again.
    const Case cases[] = {
        {"as written", good, true},
        {"white space and an extra key", " {\"extra\":[1]," + good.substr(1) + "\n", true},
        {"integer rms", replace("\"rms\":0.25", "\"rms\":0"), true},
        {"truncated", good.substr(0, good.size() - 5), false},
        {"trailing bytes", good + "x", false},
        {"version before colour management", replace("rms-fir-bilinear-v2", "rms-fir-bilinear-v1"), false},
        {"other signature", replace("\"sa\"", "\"sA\""), false},
        {"swapped signatures", serialize_cached_metrics("sb", "sa", m, 1), false},
        {"duplicate key", replace("\"version\"", "\"version\":\"rms-fir-bilinear-v2\",\"version\""), false},
        {"missing created_at_ms", replace(",\"created_at_ms\":1700000000000", ""), false},
        {"fractional time", replace("1700000000000", "1.5"), false},
        {"negative size", replace("\"width_a\":4", "\"width_a\":-4"), false},
        {"size beyond u32", replace("\"width_a\":4", "\"width_a\":4294967296"), false},
        {"missing metric", replace("\"norm_height\":1", "\"norm_heigth\":1"), false},
        {"text for a number", replace("\"similarity\":0.75", "\"similarity\":\"0.75\""), false},
        {"not an object", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto r = parse_cached_metrics(c.text, "sa", "sb");
        EXPECT_EQ(r.has_value(), c.hit) << c.name;
        if (r && std::string_view(c.name) == "as written") {
            EXPECT_EQ(*r, m);
        }
    }
}

TEST(CompareEngine, BrokenRecordIsRecomputedAndReplaced) {
    Bench bench;
    const fs::path record = bench.record(bench.a, bench.b);
    fs::create_directories(record.parent_path());
    write_file(record, R"({"version":"rms-fir-bilinear-v2","signature_a")");
    CompareEngine engine(bench.options());
    auto r = engine.run_compare_job(bench.a, bench.b, 1);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->profile.metrics_cache_hit);
    auto stored = parse_cached_metrics(read_file(record), image::file_signature(bench.a), image::file_signature(bench.b));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, r->metrics);
}

TEST(ByteLru, EvictsTheLeastRecentlyUsedByBytes) {
    ByteLru<int> lru(100);
    auto v = [](int x) { return std::make_shared<const int>(x); };
    lru.insert("a", v(1), 40);
    lru.insert("b", v(2), 40);
    ASSERT_TRUE(lru.find("a"));  // a is now the most recent
    lru.insert("c", v(3), 40);   // 120 > 100: b goes
    // Most recent first. The find above saved a, so b was the oldest when the total reached 120,
    // and 40 + 40 = 80 remain.
    EXPECT_EQ(lru.keys(), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(lru.total(), 80u);
    lru.insert("a", v(9), 10);  // an existing entry is kept as it is
    EXPECT_EQ(*lru.find("a"), 1);
    EXPECT_EQ(lru.total(), 80u);
    lru.insert("huge", v(4), 101);  // above the budget: not cached, nothing evicted
    EXPECT_EQ(lru.keys(), (std::vector<std::string>{"a", "c"}));
    auto held = lru.find("c");
    lru.insert("full", v(5), 100);  // exactly the budget: kept, everything else goes
    EXPECT_EQ(lru.keys(), std::vector<std::string>{"full"});
    EXPECT_EQ(lru.total(), 100u);
    EXPECT_EQ(*held, 3) << "an evicted value stays valid for its holder";
}

TEST(CompareEngine, DecodedCacheHoldsRgba8AndCountsFourBytesAPixel) {
    Bench bench;
    const std::string grey = (bench.dir / "g.png").string();
    write_file(grey, png_bytes(make_image(10, 6, PixelType::Gray8, [](std::uint32_t x, std::uint32_t, unsigned) {
                   return x * 20;
               })));
    auto options = bench.options();
    options.decoded_budget = 10 * 6 * 4 + 40 * 30 * 4;  // g and a fit, b then pushes g out
    CompareEngine engine(options);
    auto first = engine.decode_cached(grey, image::file_signature(grey));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->first->type, PixelType::Rgba8);
    // 10 * 6 pixels at four bytes: the size counted is that of the converted image, not of the
    // one-channel original.
    EXPECT_EQ(engine.decoded_cache().total(), 240u);
    ASSERT_TRUE(engine.decode_cached(bench.a, image::file_signature(bench.a)));
    // A hit, and it makes the grey image more recent than a. When b arrives the total would be 240
    // + 4800 + 3600 = 8640 against a budget of 5040, so a goes and 240 + 3600 = 3840 stay.
    EXPECT_TRUE(engine.decode_cached(grey, image::file_signature(grey))->second);
    ASSERT_TRUE(engine.decode_cached(bench.b, image::file_signature(bench.b)));
    EXPECT_EQ(engine.decoded_cache().keys(),
              (std::vector<std::string>{image::file_signature(bench.b), image::file_signature(grey)}));
}

TEST(CompareEngine, DecodedFormIsTheCodecsImageAsRgba8) {
    TempDir dir;
    const Image colour = gradient_rgb(17, 9);
    const Image grey = make_image(17, 9, PixelType::Gray8, [](std::uint32_t x, std::uint32_t y, unsigned) {
        return x * 13 + y;
    });
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"colour.jpg", jpeg_bytes(colour)}, {"grey.jpg", jpeg_bytes(grey)}, {"colour.png", png_bytes(colour)},
        {"grey.png", png_bytes(grey)},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        const auto format = image_core::format_from_extension(fs::path(c.name).extension().string().substr(1));
        auto codec = image_core::decode_image(as_bytes(c.bytes), format);
        ASSERT_TRUE(codec) << c.name;
        auto ours = decode_for_compare((dir / c.name).string());
        ASSERT_TRUE(ours) << c.name << ": " << ours.error();
        EXPECT_EQ(ours->type, PixelType::Rgba8) << c.name;
        EXPECT_EQ(ours->pixels, image_core::to_rgba8(*codec).pixels) << c.name;
    }
}

TEST(CompareEngine, JpegSizesFollowTheirOrientationTag) {
    Bench bench;
    const std::string turned = (bench.dir / "t.jpg").string();
    // Orientation 6 is a quarter turn, so the stored 40 x 20 is reported as 20 x 40, meaning the
    // tag is applied before the sizes are taken.
    write_file(turned, with_exif_orientation(jpeg_bytes(gradient_rgb(40, 20)), 6));
    CompareEngine engine(bench.options());
    auto r = engine.run_compare_job(turned, bench.b, 1);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->metrics.width_a, 20u);
    EXPECT_EQ(r->metrics.height_a, 40u);
}

TEST(CompareEngine, FailuresAnswerTheirOwnText) {
    Bench bench;
    write_file(bench.dir / "bad.png", "not a png");
    write_file(bench.dir / "x.heic", "ftypheic");
    struct Case {
        std::string a, b, error;
    };
    // Failures are placed on side a and on side b, since either file can stop the job, and the
    // text comes from the stage that failed, without a prefix for the side.
    const Case cases[] = {
        {(bench.dir / "gone.png").string(), bench.b, "No such file or directory (os error 2)"},
        {bench.a, (bench.dir / "gone.png").string(), "No such file or directory (os error 2)"},
        {(bench.dir / "bad.png").string(), bench.b, "PNG: Not a PNG file"},
        {bench.a, (bench.dir / "x.heic").string(), "the image format could not be determined or has no decoder"},
    };
    CompareEngine engine(bench.options());
    for (const auto& c : cases) {
        auto r = engine.run_compare_job(c.a, c.b, 1);
        ASSERT_FALSE(r) << c.a << " " << c.b;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(bench.lines.empty());
}

TEST(CompareProfile, EnabledOnlyForOneOrTrue) {
    // Letter case is ignored, white space is not: "TrUe" switches it on, while " 1" and "true " do
    // not. The last row is not valid UTF-8 and simply counts as off.
    const std::pair<const char*, bool> cases[] = {{"1", true},      {"true", true},   {"TrUe", true}, {" 1", false},
                                                  {"true ", false}, {"yes", false},   {"0", false},   {"", false},
                                                  {"truE\n", false}, {"\xff\xfe", false}};
    for (auto [value, on] : cases) {
        ::setenv("VISTELO_PROFILE_COMPARE", value, 1);
        EXPECT_EQ(compare_profile_enabled(), on) << value;
    }
    ::unsetenv("VISTELO_PROFILE_COMPARE");
    EXPECT_FALSE(compare_profile_enabled());
}

TEST(CompareProfile, StageAndSummaryLines) {
    Bench bench;
    CompareEngine engine(bench.options());
    ::setenv("VISTELO_PROFILE_COMPARE", "1", 1);
    // The variable is set after the engine was built, so it has to be read when a job runs.
    auto full = engine.run_compare_job(bench.a, bench.b, 7);
    auto hit = engine.run_compare_job(bench.a, bench.b, 8);
    ::unsetenv("VISTELO_PROFILE_COMPARE");
    ASSERT_TRUE(full && hit);
    // Two lines from the full job, its rms stage and its summary, and one from the job the record
    // answered, which runs no stage.
    ASSERT_EQ(bench.lines.size(), 3u);
    EXPECT_EQ(bench.lines[0].rfind("[compare-profile] job=7 stage=rms ms=", 0), 0u) << bench.lines[0];
    EXPECT_EQ(bench.lines[1], compare_profile_summary(7, full->pair_key, full->profile));
    EXPECT_EQ(bench.lines[2], "[compare-profile] job=8 pair=" + hit->pair_key + " total=" +
                                  std::to_string(hit->profile.total_ms) +
                                  " decode=0 normalize=0 rms=0 hits decoded=(false,false) normalized=false metrics=true");
}

// The commands as the page calls them.
TEST(CompareCommands, PrepareAnswersTheJobResultAndCancelRaisesTheCounter) {
    CommandHarness h(register_compare_commands);
    auto call = [&](const std::string& name, const std::string& args) { return h.call(name, args).value_or("declined"); };
    Bench bench;
    const std::string unmanaged = call("cancel_compare_job", R"({"jobId":1})");
    EXPECT_EQ(unmanaged.rfind("error: ", 0), 0u) << unmanaged;
    manage_compare_engine(h.states());
    // The paths go through the JSON writer to be quoted and escaped. The object is left open so
    // that each call can add its own jobId and the closing brace.
    const std::string args = R"({"pathA":)" + json::write_compact(json::Value(bench.a)) + R"(,"pathB":)" +
                             json::write_compact(json::Value(bench.b));
    const std::string answer = call("prepare_compare_pair", args + R"(,"jobId":3})");
    auto v = json::parse(answer);
    ASSERT_TRUE(v) << answer;
    std::vector<std::string> keys;
    for (const auto& m : v->as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"job_id", "pair_key", "metrics", "profile"})) << answer;
    EXPECT_EQ(v->find("job_id")->as_uint(), 3u);
    EXPECT_EQ(v->find("pair_key")->as_string().size(), 16u);
    const std::string metrics = json::write_compact(*v->find("metrics"));
    // The long text has to start at the first width_a, which fixes the order of the sizes up to
    // the closing brace and leaves similarity and rms open.
    EXPECT_EQ(metrics.find(R"(,"width_a":40,"height_a":30,"width_b":30,"height_b":30,"norm_width":30,"norm_height":30})"),
              metrics.find(",\"width_a\""))
        << metrics;

    EXPECT_EQ(call("cancel_compare_job", R"({"jobId":3})"), "null");
    // The cancel raised the counter to 4, so id 3 is refused although a record for the pair
    // exists.
    EXPECT_EQ(call("prepare_compare_pair", args + R"(,"jobId":3})"), "error: cancelled");
    // Job ids are unsigned, so -1 is refused while the arguments are read, and the error names the
    // argument and the command.
    const std::string negative = call("cancel_compare_job", R"({"jobId":-1})");
    EXPECT_EQ(negative.rfind("error: invalid args `jobId` for command `cancel_compare_job`", 0), 0u) << negative;
}

}  // namespace
