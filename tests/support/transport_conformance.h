#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/http_transport.h"

namespace bfp::test {

using TransportFactory = std::function<Result<std::unique_ptr<http::Transport>, http::Error>(
    const http::ClientSettings&)>;

// Registers the cases every http::Transport must pass as tests of the suite
// `suite`, run against transports from factory and a FakeService. Call it
// before RUN_ALL_TESTS (a namespace-scope initialiser will do).
void register_transport_conformance_tests(const std::string& suite, TransportFactory factory);

}  // namespace bfp::test
