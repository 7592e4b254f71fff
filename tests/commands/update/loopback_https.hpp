#pragma once
// A loopback HTTPS server with a throw-away certificate for "vistelo.test", made at start;
// curl reaches it through CURLOPT_RESOLVE. Routes answer from a table the test fills.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/commands/update/settings.hpp"
#include "src/net/https.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::testing {

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

struct SeenRequest {
    std::string path;
    std::map<std::string, std::string> headers;
};

// A self-signed certificate (its own CA) for `host`, written as PEM files into `dir`.
struct TestCertificate {
    std::filesystem::path cert, key;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::string& host,
                                      const std::string& name);

class LoopbackHttps {
public:
    static constexpr const char* kHost = "vistelo.test";
    LoopbackHttps();
    ~LoopbackHttps();

    int port() const { return port_; }
    // Settings whose product domain is this server (the port written into the domain).
    update::UpdateSettings settings() const;
    net::TlsOptions tls() const;          // trusts this server's certificate
    net::TlsOptions untrusted_tls();      // trusts another certificate only
    std::string url(const std::string& path) const;

    void route(const std::string& path, Reply reply);
    std::vector<SeenRequest> requests() const;
    std::size_t count(const std::string& path) const;
    void reset();

private:
    TempDir dir_;
    TestCertificate cert_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace vistelo::testing
