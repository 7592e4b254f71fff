#pragma once
// Manifests for the update tests: parsing, sealing with the integrity digest, and settings.
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/text/text.hpp"
#include "src/commands/update/manifest.hpp"

namespace vistelo::testing {

inline json::Value doc(std::string_view text) {
    auto v = json::parse(text);
    if (!v) throw std::runtime_error("bad fixture: " + v.error().text());
    return *v;
}

inline std::string sha256_hex(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    return text::to_hex_lower(std::string_view(reinterpret_cast<const char*>(d), n));
}

// The document with integrity.manifest_hash set to the digest of its canonical text.
inline json::Value seal(json::Value d) {
    if (d.find("integrity") == nullptr) d.add("integrity", json::Value::object());
    json::Value* integrity = nullptr;
    for (auto& m : d.as_object())
        if (m.key == "integrity") integrity = &m.value;
    integrity->set("manifest_hash", "x");
    integrity->set("manifest_hash", "sha256:" + sha256_hex(update::canonical_manifest_bytes(d)));
    return d;
}

inline json::Value sealed(std::string_view text) { return seal(doc(text)); }

}  // namespace vistelo::testing
