#pragma once
// A minisign signer for tests (keys made here with OpenSSL) and a runner for the minisign tool.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace vistelo::testing {

class TestSigner {
public:
    TestSigner();
    // The two-line public-key file and a signature file; `prehash` selects "ED" over "Ed".
    std::string public_key_file() const;
    std::string sign(std::string_view data, bool prehash = true,
                     std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    std::string key_id_;
    std::string public_key_;
};

// The base64 forms the updater takes.
std::string b64(std::string_view bytes);

// Runs a command line through /bin/sh (test-made paths only) and gives its exit code.
int run(const std::string& command);

}  // namespace vistelo::testing
