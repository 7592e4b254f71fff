/*
 * Measures how alike two image files are and keeps the answer. A job turns the two file signatures
 * into keys, looks for a stored record, then for a normalised pair, and otherwise decodes both
 * files, normalises them together, computes the rms and writes a record. Jobs on different threads
 * share one atomic job number, which carries both newer jobs and cancellations, and two caches
 * that do their own locking; a job's remaining working state is local to its run.
 */
#include "src/commands/compare_pipeline/compare_engine.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "common/time/unix_time.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/resample.hpp"

namespace vistelo::compare_pipeline {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t, cut down rather than rounded: 1.9 ms gives 1. A negative span
// becomes 0, since the cast to unsigned could turn it into a huge number.
std::uint64_t ms_since(Clock::time_point t) {
    const auto d = Clock::now() - t;
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const char* flag(bool b) { return b ? "true" : "false"; }

// The members of an object, each of the named keys exactly once; other keys ignored.
template <std::size_t N>
std::optional<std::array<const json::Value*, N>> exactly_once(const json::Value& v,
                                                              const std::array<std::string_view, N>& keys) {
    if (!v.is_object()) return std::nullopt;
    std::array<const json::Value*, N> found{};
    for (const auto& m : v.as_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (m.key != keys[i]) continue;
            // A second member with the same name rejects the whole object, so no reader has to
            // choose between two values; a missing name is caught by the loop below.
            if (found[i]) return std::nullopt;
            found[i] = &m.value;
        }
    }
    for (auto* f : found)
        if (!f) return std::nullopt;
    return found;
}

std::optional<CompareResult> parse_result(const json::Value& v) {
    // The names follow the field order of CompareResult because values are placed by position: 0
    // and 1 are the floating-point figures, and 2 to 7 fill u[0] to u[5], so width_a comes from
    // position 2 and norm_height from position 7.
    static constexpr std::array<std::string_view, 8> kKeys = {
        "similarity", "rms", "width_a", "height_a", "width_b", "height_b", "norm_width", "norm_height"};
    auto f = exactly_once(v, kKeys);
    if (!f) return std::nullopt;
    auto sim = json::to_f64(*(*f)[0]);
    auto rms = json::to_f64(*(*f)[1]);
    if (!sim || !rms) return std::nullopt;
    std::uint32_t u[6];
    for (std::size_t i = 0; i < 6; ++i) {
        auto x = json::to_u32(*(*f)[i + 2]);
        if (!x) return std::nullopt;
        u[i] = *x;
    }
    return CompareResult{*sim, *rms, u[0], u[1], u[2], u[3], u[4], u[5]};
}

}  // namespace

json::Value to_json(const CompareResult& r) {
    json::Value v = json::Value::object();
    v.add("similarity", r.similarity);
    v.add("rms", r.rms);
    v.add("width_a", r.width_a);
    v.add("height_a", r.height_a);
    v.add("width_b", r.width_b);
    v.add("height_b", r.height_b);
    v.add("norm_width", r.norm_width);
    v.add("norm_height", r.norm_height);
    return v;
}

json::Value to_json(const CompareJobProfile& p) {
    json::Value v = json::Value::object();
    v.add("decoded_cache_hit_a", p.decoded_cache_hit_a);
    v.add("decoded_cache_hit_b", p.decoded_cache_hit_b);
    v.add("normalized_cache_hit", p.normalized_cache_hit);
    v.add("metrics_cache_hit", p.metrics_cache_hit);
    v.add("decode_ms", static_cast<unsigned long long>(p.decode_ms));
    v.add("normalize_ms", static_cast<unsigned long long>(p.normalize_ms));
    v.add("rms_ms", static_cast<unsigned long long>(p.rms_ms));
    v.add("total_ms", static_cast<unsigned long long>(p.total_ms));
    return v;
}

json::Value to_json(const CompareJobResult& r) {
    json::Value v = json::Value::object();
    v.add("job_id", static_cast<unsigned long long>(r.job_id));
    v.add("pair_key", r.pair_key);
    v.add("metrics", to_json(r.metrics));
    v.add("profile", to_json(r.profile));
    return v;
}

std::string compare_pair_key(std::string_view sig_a, std::string_view sig_b) {
    return text::hash_key_parts({"pair", sig_a, sig_b, kCompareProfileId});
}

// The leading word keeps this key apart from the pair key of the same two signatures. The profile
// id is hashed in as well, so a change of measure looks for its records under new names.
std::string compare_metrics_key(std::string_view sig_a, std::string_view sig_b) {
    return text::hash_key_parts({"metrics", sig_a, sig_b, kCompareProfileId});
}

std::filesystem::path metrics_cache_path(const std::filesystem::path& cache_root, std::string_view metrics_key) {
    return cache_root / "compare" / "metrics" / (std::string(metrics_key) + ".json");
}

std::string serialize_cached_metrics(std::string_view sig_a, std::string_view sig_b, const CompareResult& metrics,
                                     std::uint64_t created_at_ms) {
    json::Value v = json::Value::object();
    v.add("version", std::string(kCompareProfileId));
    v.add("signature_a", std::string(sig_a));
    v.add("signature_b", std::string(sig_b));
    v.add("metrics", to_json(metrics));
    v.add("created_at_ms", static_cast<unsigned long long>(created_at_ms));
    return json::write_compact(v);
}

std::optional<CompareResult> parse_cached_metrics(std::string_view text, std::string_view sig_a,
                                                  std::string_view sig_b) {
    auto doc = json::parse(text);
    if (!doc) return std::nullopt;
    static constexpr std::array<std::string_view, 5> kKeys = {"version", "signature_a", "signature_b", "metrics",
                                                              "created_at_ms"};
    auto f = exactly_once(*doc, kKeys);
    if (!f) return std::nullopt;
    const json::Value &version = *(*f)[0], &a = *(*f)[1], &b = *(*f)[2];
    if (!version.is_string() || !a.is_string() || !b.is_string()) return std::nullopt;
    // The time must be a readable number, but its value is dropped: a record does not expire by
    // age.
    if (!json::to_u64(*(*f)[4])) return std::nullopt;
    auto metrics = parse_result(*(*f)[3]);
    if (!metrics) return std::nullopt;
    // The file name is only a short hash, so the full signatures inside the record decide: if two
    // pairs ever shared a name, the second would get a miss and not the first one's figures.
    if (version.as_string() != kCompareProfileId || a.as_string() != sig_a || b.as_string() != sig_b)
        return std::nullopt;
    return metrics;
}

bool compare_profile_enabled() {
    const char* v = std::getenv("VISTELO_PROFILE_COMPARE");
    if (!v) return false;
    const std::string_view s(v);
    return s == "1" || text::ascii_lower(s) == "true";
}

std::string compare_profile_summary(std::uint64_t job_id, std::string_view pair_key, const CompareJobProfile& p) {
    std::string s = "[compare-profile] job=" + std::to_string(job_id) + " pair=" + std::string(pair_key) +
                    " total=" + std::to_string(p.total_ms) + " decode=" + std::to_string(p.decode_ms) +
                    " normalize=" + std::to_string(p.normalize_ms) + " rms=" + std::to_string(p.rms_ms) +
                    " hits decoded=(" + flag(p.decoded_cache_hit_a) + "," + flag(p.decoded_cache_hit_b) +
                    ") normalized=" + flag(p.normalized_cache_hit) + " metrics=" + flag(p.metrics_cache_hit);
    return s;
}

std::expected<image_core::Image, std::string> decode_for_compare(const std::string& path) {
    const std::filesystem::path p(path);
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const image_core::Format format = image_core::format_from_extension(ext);
    // Read, not mapped: a file truncated by another program while we decode must not be able
    // to end the process with SIGBUS.
    auto file = image_core::read_file_bytes(path);
    if (!file) return std::unexpected(file.error());
    const image_core::Bytes data(*file);
    const image_core::DecodeLimits limits{};
    auto img = format == image_core::Format::Jpeg ? image_core::decode_jpeg_rgba8(data, limits)
                                                  : image_core::decode_image(data, format, limits);
    if (!img) return std::unexpected(img.error());
    // Measured in the colours the window shows, converted in the decoded depth.
    image_core::convert_to_srgb(*img);
    // Orientation comes from the file's bytes, not from the decoded image, so those bytes must
    // still be held here. The value 1 means the pixels already stand upright; some others swap
    // width and height, so sizes are taken from the image after this step.
    if (format == image_core::Format::Jpeg) {
        const int orientation = image_core::jpeg_exif_orientation(data);
        if (orientation != 1) *img = image_core::apply_orientation(*img, orientation);
    }
    if (img->type == image_core::PixelType::Rgba8) return img;
    // The cached form is RGBA8, and it too stays within the decode limit.
    if (auto ok = image_core::check_dimensions(img->width, img->height, 4, limits); !ok)
        return std::unexpected(ok.error());
    return image_core::to_rgba8(*img);
}

// The budgets are read from options_, since the parameter has been moved from by then; this relies
// on options_ being declared ahead of both caches in the class.
CompareEngine::CompareEngine(CompareEngineOptions options)
    : options_(std::move(options)), decoded_(options_.decoded_budget), normalized_(options_.normalized_budget) {}

// The number is never lowered. A failed exchange reloads cur, so the loop ends once the store
// succeeds or another thread has put in id or more: with 7 stored, raising to 5 changes nothing.
void CompareEngine::raise_latest(std::uint64_t id) {
    std::uint64_t cur = latest_.load();
    while (cur < id && !latest_.compare_exchange_weak(cur, id)) {
    }
}

// Works by raising the number past the job: cancelling 5 stores 6, which stops 5 and older while a
// job 6 can still run. A cancellation that arrives before its job starts holds too, because
// starting job 5 cannot lower the 6.
void CompareEngine::cancel_compare_job(std::uint64_t job_id) { raise_latest(job_id + 1); }

std::expected<void, std::string> CompareEngine::check_cancelled(std::uint64_t job_id) const {
    if (latest_.load() > job_id) return std::unexpected("cancelled");
    return {};
}

// The hook runs before the test, so a cancellation made inside it takes effect at this same
// checkpoint.
std::expected<void, std::string> CompareEngine::checkpoint(int n, std::uint64_t job_id) const {
    if (options_.before_checkpoint) options_.before_checkpoint(n, job_id);
    return check_cancelled(job_id);
}

void CompareEngine::profile_line(const std::string& line) const {
    if (options_.profile_sink) {
        options_.profile_sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::filesystem::path CompareEngine::cache_root() const {
    return options_.cache_root ? *options_.cache_root : paths::resolve_cache_root();
}

std::expected<CompareEngine::DecodedImage, std::string> CompareEngine::decode_file(const std::string& path) const {
    if (options_.on_decode) options_.on_decode(path);
    return decode_for_compare(path);
}

std::expected<std::pair<std::shared_ptr<const CompareEngine::DecodedImage>, bool>, std::string>
CompareEngine::decode_cached(const std::string& path, const std::string& signature,
                             std::optional<std::expected<DecodedImage, std::string>> prefetched) {
    // A hit wins over a prefetched decode, which is then dropped, for instance when another job
    // has cached the same file in the meantime.
    if (auto hit = decoded_.find(signature)) return std::pair{hit, true};
    auto img = prefetched ? std::move(*prefetched) : decode_file(path);
    if (!img) return std::unexpected(img.error());
    auto shared = std::make_shared<const DecodedImage>(std::move(*img));
    // Four bytes per pixel, widened to 64 bits before multiplying so that large pictures do not
    // wrap. A 4000 x 3000 image costs 48,000,000 bytes: five fit in the default budget of
    // 268,435,456, and a sixth pushes out the least recently used.
    decoded_.insert(signature, shared, std::uint64_t{shared->width} * shared->height * 4);
    return std::pair{std::shared_ptr<const DecodedImage>(shared), false};
}

void CompareEngine::insert_normalized(const std::string& pair_key, std::shared_ptr<const NormalizedPair> pair) {
    const std::uint64_t cost = pair->image_a.size() + pair->image_b.size();
    normalized_.insert(pair_key, std::move(pair), cost);
}

std::optional<CompareResult> CompareEngine::read_cached_metrics(const std::string& metrics_key,
                                                                std::string_view sig_a,
                                                                std::string_view sig_b) const {
    // Whatever goes wrong here, from a refused folder to an unreadable or malformed record, counts
    // as a miss, and the job goes on to compute the figures.
    if (!paths::private_dir(cache_root(), "compare/metrics", false)) return std::nullopt;
    auto text = paths::read_file(metrics_cache_path(cache_root(), metrics_key));
    if (!text) return std::nullopt;
    return parse_cached_metrics(*text, sig_a, sig_b);
}

// Best effort: a refused folder and a failed write are both ignored, so the caller keeps its
// figures. A missing record costs a later job time, not its answer.
void CompareEngine::write_cached_metrics(const std::string& metrics_key, std::string_view sig_a,
                                         std::string_view sig_b, const CompareResult& metrics) const {
    const std::string record = serialize_cached_metrics(sig_a, sig_b, metrics, unix_time::now_ms());
    // Kept only in a folder of the user's own that no one else can write, never through a link.
    if (!paths::private_dir(cache_root(), "compare/metrics")) return;
    (void)paths::write_file_atomic(metrics_cache_path(cache_root(), metrics_key), record);
}

std::expected<CompareJobResult, std::string> CompareEngine::run_compare_job(const std::string& path_a,
                                                                            const std::string& path_b,
                                                                            std::uint64_t job_id) {
    // Announcing the job first makes older ones stop at their next checkpoint. The check that
    // follows ends this one at once if a higher number is already stored: with 9 there, job 8
    // returns "cancelled" before any file is looked at.
    raise_latest(job_id);
    const auto t0 = Clock::now();
    if (auto c = checkpoint(1, job_id); !c) return std::unexpected(c.error());

    const std::string sig_a = image::file_signature(path_a);
    const std::string sig_b = image::file_signature(path_b);
    CompareJobResult result;
    result.job_id = job_id;
    result.pair_key = compare_pair_key(sig_a, sig_b);
    const std::string metrics_key = compare_metrics_key(sig_a, sig_b);
    CompareJobProfile& prof = result.profile;

    // This way out passes checkpoint 1 alone and decodes neither image. The stage times stay 0 and
    // the other hit flags stay false, as the memory caches are not consulted.
    if (auto stored = read_cached_metrics(metrics_key, sig_a, sig_b)) {
        result.metrics = *stored;
        prof.metrics_cache_hit = true;
        prof.total_ms = ms_since(t0);
        if (compare_profile_enabled()) profile_line(compare_profile_summary(job_id, result.pair_key, prof));
        return result;
    }

    std::shared_ptr<const NormalizedPair> pair = normalized_.find(result.pair_key);
    if (pair) {
        // The decoded cache is not asked here; its flags are set because no decode was needed.
        // decode_ms and normalize_ms stay 0.
        prof.decoded_cache_hit_a = prof.decoded_cache_hit_b = prof.normalized_cache_hit = true;
    } else {
        const auto t_dec = Clock::now();
        // B is decoded alongside A when it is another file that is not cached yet; it enters
        // the cache only at its own turn after checkpoint 2, as if decoded then.
        std::future<std::expected<DecodedImage, std::string>> b_ahead;
        // Equal signatures start no helper: A's turn caches the image and B's finds it there,
        // unless it exceeds the budget. The lambda holds path_b by reference, which works because
        // a future from std::async waits in its destructor, so an early return below still blocks
        // until the helper is done.
        if (sig_b != sig_a && !decoded_.contains(sig_b))
            b_ahead = std::async(std::launch::async, [this, &path_b] { return decode_file(path_b); });
        auto a = decode_cached(path_a, sig_a);
        if (!a) return std::unexpected(a.error());
        prof.decoded_cache_hit_a = a->second;
        if (auto c = checkpoint(2, job_id); !c) return std::unexpected(c.error());
        std::optional<std::expected<DecodedImage, std::string>> prefetched;
        if (b_ahead.valid()) prefetched = b_ahead.get();
        auto b = decode_cached(path_b, sig_b, std::move(prefetched));
        if (!b) return std::unexpected(b.error());
        prof.decoded_cache_hit_b = b->second;
        if (auto c = checkpoint(3, job_id); !c) return std::unexpected(c.error());
        prof.decode_ms = ms_since(t_dec);

        const auto t_norm = Clock::now();
        // a and b hold their own references, so both images stay alive even when caching B has
        // just evicted A.
        auto normalized = image_core::compare::normalize_compare_pair(*a->first, *b->first);
        if (!normalized) return std::unexpected("Images cannot be normalized");
        // Stopping here drops the normalised pixels, but both decoded images have already been
        // offered to their cache, so a repeat may skip the decoding.
        if (auto c = checkpoint(4, job_id); !c) return std::unexpected(c.error());
        auto built = std::make_shared<NormalizedPair>();
        built->image_a = std::move(normalized->a.pixels);
        built->image_b = std::move(normalized->b.pixels);
        built->norm_width = normalized->width;
        built->norm_height = normalized->height;
        // The decoded sizes travel with the pair because a later hit in the normalised cache fills
        // the result without having the decoded images.
        built->width_a = a->first->width;
        built->height_a = a->first->height;
        built->width_b = b->first->width;
        built->height_b = b->first->height;
        prof.normalize_ms = ms_since(t_norm);
        pair = built;
        insert_normalized(result.pair_key, pair);
    }

    if (auto c = checkpoint(5, job_id); !c) return std::unexpected(c.error());
    const auto t_rms = Clock::now();
    const auto rms = image_core::compare::compute_rms(pair->image_a, pair->image_b, pair->norm_width, pair->norm_height);
    result.metrics = CompareResult{rms.similarity, rms.rms,       pair->width_a,    pair->height_a,
                                   pair->width_b,  pair->height_b, pair->norm_width, pair->norm_height};
    if (compare_profile_enabled())
        profile_line("[compare-profile] job=" + std::to_string(job_id) + " stage=rms ms=" + std::to_string(ms_since(t_rms)));
    // Last chance to stop before the record is written. A cancellation seen only at checkpoint 7
    // still answers "cancelled", yet a record written by then stays and can serve the next job.
    if (auto c = checkpoint(6, job_id); !c) return std::unexpected(c.error());
    write_cached_metrics(metrics_key, sig_a, sig_b, result.metrics);
    prof.rms_ms = ms_since(t_rms);
    if (auto c = checkpoint(7, job_id); !c) return std::unexpected(c.error());
    prof.total_ms = ms_since(t0);
    if (compare_profile_enabled()) profile_line(compare_profile_summary(job_id, result.pair_key, prof));
    return result;
}

}  // namespace vistelo::compare_pipeline
