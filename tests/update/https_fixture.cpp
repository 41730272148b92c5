#include "https_fixture.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "api/http_url.h"

namespace bfp::updater::testing {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, FileCloser>;
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};

void need(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

}  // namespace

test::TlsCertificate make_self_signed(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    test::TlsCertificate files{folder / "server.crt", folder / "server.key"};

    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    need(key != nullptr, "EC key");
    std::unique_ptr<X509, CertFree> cert(X509_new());
    // Version value 2 means an X.509 v3 certificate, which the extensions added below require.
    need(X509_set_version(cert.get(), 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The certificate is valid from one minute ago to one hour ahead, so a slight clock difference
    // does not reject it during a test run.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    need(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, and the context names the certificate as its own issuer,
    // which makes it self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        need(ext != nullptr, "extension");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    need(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    // The unique_file holders close each file on return or when need throws. The key is written
    // without encryption.
    unique_file c(std::fopen(files.certificate.c_str(), "wb"));
    need(c && PEM_write_X509(c.get(), cert.get()) == 1, "write certificate");
    unique_file k(std::fopen(files.key.c_str(), "wb"));
    need(k && PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
         "write key");
    return files;
}

namespace {

class HttplibTransport : public http::Transport {
  public:
    explicit HttplibTransport(http::ClientSettings settings) : settings_(std::move(settings)) {}

    Result<http::Response, http::Error> send(const http::Request& request,
                                             std::stop_token) override {
        auto url = http::parse_url(request.url);
        if (!url)
            return make_err(http::Error{http::ErrorKind::Builder, request.url, "bad url"});
        // Only the scheme, host and port form the client's origin, and the rest of the address is
        // sent as url->target.
        const std::string origin =
            url->scheme + "://" + url->host + ":" + std::to_string(url->port);
        httplib::Client client(origin);
        if (settings_.ca_file)
            client.set_ca_cert_path(*settings_.ca_file);
        client.enable_server_certificate_verification(true);
        client.set_connection_timeout(settings_.connect_timeout);
        // Verification is on whether or not a ca_file was given. The total timeout is applied only
        // as httplib's read timeout.
        client.set_read_timeout(settings_.total_timeout);
        httplib::Headers headers{{"user-agent", settings_.user_agent}, {"accept", "*/*"}};
        for (const auto& h : request.headers)
            headers.emplace(h.name, h.value);
        auto result = client.Get(url->target, headers);
        if (!result) {
            return make_err(http::Error{http::ErrorKind::Send, request.url,
                                        httplib::to_string(result.error())});
        }
        // Only the status, the body and the request URL are carried into the response; the
        // server's headers are not copied.
        http::Response response;
        response.status = static_cast<std::uint16_t>(result->status);
        response.body = result->body;
        response.url = request.url;
        return response;
    }

  private:
    http::ClientSettings settings_;
};

}  // namespace

std::unique_ptr<http::Transport> make_test_transport(const http::ClientSettings& settings) {
    return std::make_unique<HttplibTransport>(settings);
}

}  // namespace bfp::updater::testing
