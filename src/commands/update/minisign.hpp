#pragma once
// minisign signatures on OpenSSL: Ed25519 over the data ("Ed") or over its BLAKE2b-512 ("ED"),
// plus the signature over the trusted comment.
#include <expected>
#include <string>
#include <string_view>

namespace vistelo::update {

// `public_key` and `signature` are the base64 forms of a minisign key file and signature file.
std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::string_view data);

}  // namespace vistelo::update
