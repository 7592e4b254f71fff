#pragma once
// The compare engine behind Folder Compare's similarity figure: one shared state object that
// answers a pair from a metrics record on disk, an in-memory cache of normalised pairs or an
// in-memory cache of decoded images, cheapest first, and computes only what is missing.
// Jobs are numbered by the page; a newer job or a cancellation stops older ones at their next
// checkpoint with "cancelled".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json.hpp"
#include "src/image_core/codecs/image.hpp"
#include "src/image_core/compare/compare.hpp"

namespace vistelo::compare_pipeline {

using image_core::compare::CompareResult;

// Names the measure in the cache keys and records; v2 measures colour-managed pixels.
inline constexpr std::string_view kCompareProfileId = "rms-fir-bilinear-v2";
inline constexpr std::uint64_t kCompareCacheBudget = 268435456;  // 256 MiB per cache

// Two normalised RGBA8 images of one pair and the decoded sizes they came from.
struct NormalizedPair {
    image_core::PixelBytes image_a, image_b;
    std::uint32_t norm_width = 0, norm_height = 0;
    std::uint32_t width_a = 0, height_a = 0, width_b = 0, height_b = 0;
};

struct CompareJobProfile {
    bool decoded_cache_hit_a = false, decoded_cache_hit_b = false;
    bool normalized_cache_hit = false, metrics_cache_hit = false;
    std::uint64_t decode_ms = 0, normalize_ms = 0, rms_ms = 0, total_ms = 0;
};

struct CompareJobResult {
    std::uint64_t job_id = 0;
    std::string pair_key;
    CompareResult metrics;
    CompareJobProfile profile;
};

json::Value to_json(const CompareResult& r);
json::Value to_json(const CompareJobProfile& p);
json::Value to_json(const CompareJobResult& r);

// Keys of a pair: 16 hex digits over the two file signatures and the profile id. Order matters.
std::string compare_pair_key(std::string_view sig_a, std::string_view sig_b);
std::string compare_metrics_key(std::string_view sig_a, std::string_view sig_b);

// <cache root>/compare/metrics/<metrics key>.json
std::filesystem::path metrics_cache_path(const std::filesystem::path& cache_root, std::string_view metrics_key);

// The record's compact JSON, and its strict reading: a hit only for a well-formed record of
// this profile id and exactly these signatures.
std::string serialize_cached_metrics(std::string_view sig_a, std::string_view sig_b, const CompareResult& metrics,
                                     std::uint64_t created_at_ms);
std::optional<CompareResult> parse_cached_metrics(std::string_view text, std::string_view sig_a,
                                                  std::string_view sig_b);

// VISTELO_PROFILE_COMPARE is "1" or "true" in any letter case; read on every call.
bool compare_profile_enabled();
std::string compare_profile_summary(std::uint64_t job_id, std::string_view pair_key, const CompareJobProfile& p);

// Least-recently-used values under a byte budget; values are shared, so an entry evicted
// while a job uses it stays valid for that job.
template <class V>
class ByteLru {
public:
    explicit ByteLru(std::uint64_t budget) : budget_(budget) {}

    // Moves a hit to the front.
    std::shared_ptr<const V> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().value;
            }
        }
        return nullptr;
    }
    bool contains(const std::string& key) const {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.key == key) return true;
        return false;
    }
    // An existing entry is kept; a value above the budget is not cached; the oldest entries
    // go until the total fits again.
    void insert(const std::string& key, std::shared_ptr<const V> value, std::uint64_t cost) {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.key == key) return;
        if (cost > budget_) return;
        total_ += cost;
        entries_.push_front(Entry{key, std::move(value), cost});
        while (total_ > budget_ && !entries_.empty()) {
            total_ -= std::min(total_, entries_.back().cost);
            entries_.pop_back();
        }
    }
    std::uint64_t total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }
    // Keys from the most recently used.
    std::vector<std::string> keys() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.key);
        return out;
    }

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const V> value;
        std::uint64_t cost;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    std::uint64_t total_ = 0;
    std::uint64_t budget_;
};

struct CompareEngineOptions {
    std::uint64_t decoded_budget = kCompareCacheBudget;
    std::uint64_t normalized_budget = kCompareCacheBudget;
    // Where metrics records live; the shared cache-root rule when unset.
    std::optional<std::filesystem::path> cache_root;
    // Receives each profile line without its line break; standard error when unset.
    std::function<void(const std::string&)> profile_sink;
    // Test seams: called with the checkpoint number (1..7) just before it is checked, and
    // with the path of every file the engine decodes.
    std::function<void(int checkpoint, std::uint64_t job_id)> before_checkpoint;
    std::function<void(const std::string& path)> on_decode;
};

class CompareEngine {
public:
    using DecodedImage = image_core::Image;  // always RGBA8

    explicit CompareEngine(CompareEngineOptions options = {});

    std::expected<CompareJobResult, std::string> run_compare_job(const std::string& path_a,
                                                                 const std::string& path_b, std::uint64_t job_id);
    // Jobs whose id is at most `job_id` stop at their next checkpoint.
    void cancel_compare_job(std::uint64_t job_id);
    std::expected<void, std::string> check_cancelled(std::uint64_t job_id) const;
    std::uint64_t latest_job_id() const { return latest_.load(); }

    // The decoded image of `path` (RGBA8, JPEG orientation applied) and whether it came from
    // the cache. `prefetched`, when given, is a decode already made for this call.
    std::expected<std::pair<std::shared_ptr<const DecodedImage>, bool>, std::string> decode_cached(
        const std::string& path, const std::string& signature,
        std::optional<std::expected<DecodedImage, std::string>> prefetched = std::nullopt);
    void insert_normalized(const std::string& pair_key, std::shared_ptr<const NormalizedPair> pair);

    std::optional<CompareResult> read_cached_metrics(const std::string& metrics_key, std::string_view sig_a,
                                                     std::string_view sig_b) const;
    void write_cached_metrics(const std::string& metrics_key, std::string_view sig_a, std::string_view sig_b,
                              const CompareResult& metrics) const;

    ByteLru<DecodedImage>& decoded_cache() { return decoded_; }
    ByteLru<NormalizedPair>& normalized_cache() { return normalized_; }

private:
    std::expected<DecodedImage, std::string> decode_file(const std::string& path) const;
    std::expected<void, std::string> checkpoint(int n, std::uint64_t job_id) const;
    void raise_latest(std::uint64_t id);
    void profile_line(const std::string& line) const;
    std::filesystem::path cache_root() const;

    CompareEngineOptions options_;
    std::atomic<std::uint64_t> latest_{0};
    ByteLru<DecodedImage> decoded_;
    ByteLru<NormalizedPair> normalized_;
};

// Decodes `path` by its extension alone, under the 512 MiB limit, as RGBA8 with a JPEG's EXIF
// orientation applied (the way the page shows it).
std::expected<image_core::Image, std::string> decode_for_compare(const std::string& path);

}  // namespace vistelo::compare_pipeline
