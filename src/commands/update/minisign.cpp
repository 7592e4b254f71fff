/*
 * Checks a minisign signature in two Ed25519 passes: one over the data, one that ties the trusted
 * comment to the first signature. Key and signature arrive as base64 of whole files; each is
 * decoded and cut into lines, and its payload lines are decoded again into fixed-size binary
 * fields. Format, algorithm and key id are settled before either pass runs, and the first failure
 * returns its own error text.
 */
#include "src/commands/update/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/text/text.hpp"

namespace vistelo::update {

namespace {

using Fail = std::unexpected<std::string>;

// The returned views point into `text`, so the decoded file must outlive them. A final newline
// adds no empty line: "a\r\nb\n" gives just "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::string> decode(std::string_view b64) { return text::base64_decode_strict(text::trim_unicode_white_space(b64)); }

bool ed25519_verify(std::string_view key, std::string_view message, std::string_view sig) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes no
    // separate digest for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string blake2b512(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), n);
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                 std::string_view data) {
    auto key_file = decode(public_key);
    if (!key_file) return Fail("Invalid encoding in the public key");
    auto key_lines = lines_of(*key_file);
    if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:"))
        return Fail("Invalid public key: not in the minisign format");
    auto key = decode(key_lines[1]);
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key. The key's tag
    // must be "Ed" even when the signature's is "ED".
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return Fail("Invalid public key: not in the minisign format");

    auto sig_file = decode(signature);
    if (!sig_file) return Fail("Invalid encoding in the signature");
    auto sig_lines = lines_of(*sig_file);
    if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
        !sig_lines[2].starts_with("trusted comment: "))
        return Fail("Invalid signature: not in the minisign format");
    auto sig = decode(sig_lines[1]);
    auto global = decode(sig_lines[3]);
    // The 74 bytes are a 2-byte tag, an 8-byte key id and the 64-byte signature; the exact sizes
    // keep the substr calls below in range.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return Fail("Invalid signature: not in the minisign format");
    std::string_view alg = std::string_view(*sig).substr(0, 2);
    if (alg != "Ed" && alg != "ED") return Fail("Unsupported signature algorithm");
    if (sig->substr(2, 8) != key->substr(2, 8))
        return Fail("The signature was created with a different key than the one provided");
    std::string_view pk = std::string_view(*key).substr(10, 32);
    std::string_view raw = std::string_view(*sig).substr(10, 64);
    // Declared outside the branch because `message` may still view it during the check below.
    std::string prehashed;
    std::string_view message = data;
    if (alg == "ED") {
        prehashed = blake2b512(data);
        message = prehashed;
    }
    if (!ed25519_verify(pk, message, raw)) return Fail("The signature verification failed");
    // The second signature covers the 64 raw signature bytes followed by the comment text. The 17
    // characters skipped are "trusted comment: ", which are not part of the signed bytes.
    std::string comment = std::string(raw) + std::string(sig_lines[2].substr(17));
    if (!ed25519_verify(pk, comment, *global)) return Fail("The trusted comment signature verification failed");
    return {};
}

}  // namespace vistelo::update
