/*
 * Registers the shared transport conformance tests for the curl transport during static
 * initialization.
 */
#include "support/transport_conformance.h"

namespace {

const bool registered = [] {
    bfp::test::register_transport_conformance_tests("CurlTransport", bfp::http::make_transport);
    return true;
}();

}  // namespace
