/*
 * Creates an Ed25519 key pair in memory, writes its public key and signatures in minisign's text
 * layout, and runs shell commands for tests. The constructor fills the key, a random key id and
 * the raw public key once, and the const methods only read them. The same eight id bytes go into
 * the public-key text and each signature, which lets a verifier match the two.
 */
#include "tests/commands/update/minisign_tool.hpp"

#include <openssl/rand.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

#include "common/text/text.hpp"

namespace vistelo::testing {

namespace {

// Ed25519 hashes inside the algorithm, so no digest is named at init and the whole message goes
// through the one-shot EVP_DigestSign. A signature is 64 bytes, hence the fixed buffer.
std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    return sig;
}

}  // namespace

std::string b64(std::string_view bytes) { return text::base64_encode(bytes); }

TestSigner::TestSigner() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    key_.reset(raw, EVP_PKEY_free);
    key_id_.resize(8);
    RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8);
    public_key_.resize(32);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(raw, reinterpret_cast<unsigned char*>(public_key_.data()), &n);
}

std::string TestSigner::public_key_file() const {
    return "untrusted comment: minisign public key\n" + b64("Ed" + key_id_ + public_key_) + "\n";
}

std::string TestSigner::sign(std::string_view data, bool prehash, std::string_view trusted_comment) const {
    std::string message(data);
    if (prehash) {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), d, &n, EVP_blake2b512(), nullptr);
        message.assign(reinterpret_cast<const char*>(d), n);
    }
    std::string sig = ed25519_sign(key_.get(), message);
    // Signs the 64 raw signature bytes followed by the trusted comment, so a change to either one
    // breaks this second signature.
    std::string global = ed25519_sign(key_.get(), sig + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" + b64((prehash ? "ED" : "Ed") + key_id_ + sig) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + b64(global) + "\n";
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // A child ended by a signal has no exit code, so it gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vistelo::testing
