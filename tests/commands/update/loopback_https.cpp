/*
 * Runs an HTTPS server inside the test process and makes the certificate it serves with. The
 * constructor writes the certificate, registers one handler, binds a free port and then starts the
 * listening thread; the destructor stops the loop and joins it. The handler and the test thread
 * share the route table and the request log, both guarded by one mutex. Tests fill routes, hand
 * settings() and tls() to the code they exercise, and read the log afterwards.
 */
#include "tests/commands/update/loopback_https.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vistelo::testing {

namespace {

void add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("certificate extension");
    // X509_add_ext stores a copy, so the extension made here must still be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::string& host,
                                      const std::string& name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The validity runs from an hour ago to a day ahead, so a slightly differing clock does not
    // reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, subject);
    add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, NID_key_usage, "critical,keyCertSign,digitalSignature");
    // Clients match the host name against this entry, so a certificate with just the CN could be
    // turned down.
    add_ext(cert, NID_subject_alt_name, ("DNS:" + host).c_str());
    // The signature covers the fields set above, so it has to come after the last of them.
    X509_sign(cert, key, EVP_sha256());
    TestCertificate out{dir / (name + ".crt"), dir / (name + ".key")};
    FILE* f = std::fopen(out.cert.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(out.key.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

struct LoopbackHttps::Impl {
    // The server loads both PEM files here, so they must already be written and closed.
    explicit Impl(const TestCertificate& c) : server(c.cert.c_str(), c.key.c_str()) {}
    httplib::SSLServer server;
    mutable std::mutex mu;
    std::map<std::string, Reply> routes;
    std::vector<SeenRequest> seen;
};

// cert_ is written into dir_, which works because dir_ is declared first and so is constructed
// first.
LoopbackHttps::LoopbackHttps() : cert_(make_test_certificate(dir_.path(), kHost, "server")) {
    impl_ = std::make_unique<Impl>(cert_);
    impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Reply reply{404, "", "text/plain"};
        {
            // The request is logged before the lookup, so unrouted paths that get the 404 are
            // counted too. The reply is copied under the lock, which lets a test change the route
            // while the answer is being sent.
            std::lock_guard lock(impl_->mu);
            SeenRequest seen{req.path, {}};
            for (const auto& [k, v] : req.headers) seen.headers[k] = v;
            impl_->seen.push_back(std::move(seen));
            if (auto it = impl_->routes.find(req.path); it != impl_->routes.end()) reply = it->second;
        }
        res.status = reply.status;
        if (reply.status != 204) res.set_content(reply.body, reply.content_type.c_str());
    });
    // Binding before the thread starts means port_ is known when the constructor returns, and
    // every address built from it is valid.
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server could not bind");
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
}

LoopbackHttps::~LoopbackHttps() {
    // stop() only reaches a server whose loop has started; the socket already listens before.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !impl_->server.is_running() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
    // The thread uses impl_, so it must end before the members are destroyed.
    if (thread_.joinable()) thread_.join();
}

update::UpdateSettings LoopbackHttps::settings() const {
    update::UpdateSettings s;
    s.product_host = kHost;
    s.product_domain = "https://" + std::string(kHost) + ":" + std::to_string(port_);
    return s;
}

net::TlsOptions LoopbackHttps::tls() const {
    // The second value follows curl's host:port:address form and sends the test host name to the
    // loopback address without DNS.
    return net::TlsOptions{cert_.cert.string(), {std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1"}};
}

net::TlsOptions LoopbackHttps::untrusted_tls() {
    // The host is the same, so trust is all that differs. The separate file name keeps the
    // server's own certificate files from being overwritten.
    auto other = make_test_certificate(dir_.path(), kHost, "other");
    auto t = tls();
    t.ca_file = other.cert.string();
    return t;
}

std::string LoopbackHttps::url(const std::string& path) const {
    return "https://" + std::string(kHost) + ":" + std::to_string(port_) + path;
}

void LoopbackHttps::route(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mu);
    // An existing route is replaced, and the next request already sees the new reply.
    impl_->routes[path] = std::move(reply);
}

std::vector<SeenRequest> LoopbackHttps::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

std::size_t LoopbackHttps::count(const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    std::size_t n = 0;
    for (const auto& r : impl_->seen) n += r.path == path;
    return n;
}

void LoopbackHttps::reset() {
    std::lock_guard lock(impl_->mu);
    impl_->routes.clear();
    impl_->seen.clear();
}

}  // namespace vistelo::testing
