#pragma once
// "check_for_update": the cache while fresh, a back-off after failures, else one manifest
// request; a failure falls back to a forced update from the cache, and when that offers
// nothing a failed fetch answers its reason as the error (a refused manifest answers null).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "src/commands/update/decision.hpp"
#include "src/net/https.hpp"

namespace vistelo::update {

// What a check reads of the world; tests replace each part.
struct CheckEnv {
    const UpdateSettings* settings = &build_settings();
    std::function<std::uint64_t()> now_unix;  // empty: the system clock
    net::TlsOptions tls;
};

std::uint64_t system_now_unix();

// Back-off after `failure_count` failures: 60 s doubling, at most 3600 s.
std::uint64_t backoff_seconds(std::uint32_t failure_count);

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const CheckEnv& env = {});

}  // namespace vistelo::update
