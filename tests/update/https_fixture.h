#pragma once

#include <filesystem>
#include <memory>

#include "api/http_transport.h"
#include "support/fake_service.h"

// A self-signed certificate made for this test run, for a test::FakeService
// over https, and an HTTP client (cpp-httplib) that trusts only that certificate.
namespace bfp::updater::testing {

// A fresh key and certificate for 127.0.0.1 and localhost, valid for an hour,
// written into folder.
test::TlsCertificate make_self_signed(const std::filesystem::path& folder);

// http::Transport over cpp-httplib, honouring ca_file and the time limits.
std::unique_ptr<http::Transport> make_test_transport(const http::ClientSettings& settings);

}  // namespace bfp::updater::testing
