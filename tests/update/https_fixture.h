#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "api/http_transport.h"

// An HTTPS server on 127.0.0.1 with a self-signed certificate made for this
// test run, and an HTTP client (cpp-httplib) that trusts only that certificate.
namespace bfp::updater::testing {

struct TlsFiles {
    std::filesystem::path folder;
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A fresh key and certificate for 127.0.0.1 and localhost, valid for an hour.
TlsFiles make_self_signed(const std::filesystem::path& folder);

// Runs a cpp-httplib server (HTTPS when given TLS files) on a free port.
class TestServer {
  public:
    explicit TestServer(const TlsFiles* tls);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return *server_; }
    // "https://127.0.0.1:{port}" or "http://…"
    std::string origin() const { return origin_; }
    void start();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string origin_;
    int port_ = 0;
    std::thread thread_;
};

// http::Transport over cpp-httplib, honouring ca_file and the time limits.
std::unique_ptr<http::Transport> make_test_transport(const http::ClientSettings& settings);

}  // namespace bfp::updater::testing
