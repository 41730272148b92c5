#include "api/redirect_hop.h"

#include <gtest/gtest.h>

namespace bfp::http {
namespace {

// A reply fetched over https may not be sent on in the clear: a redirect to
// "http" is refused unless it stays on this computer.
TEST(LeavesHttps, RefusesPlainHttpOffLoopbackOnly) {
    struct Case {
        const char* from;
        const char* to;
        bool refused;
    };
    const Case cases[] = {
        {"https://app.example/doc.pdf", "http://app.example/doc.pdf", true},
        {"https://app.example/doc.pdf", "http://cdn.example:8080/doc.pdf", true},
        {"https://app.example/doc.pdf", "http://127.0.0.1.nip.io/doc.pdf", true},
        {"https://app.example/doc.pdf", "http://128.0.0.1/doc.pdf", true},
        {"https://app.example/doc.pdf", "http://[::2]/doc.pdf", true},
        {"https://app.example/doc.pdf", "http://127.0.0.1:9000/doc.pdf", false},
        {"https://app.example/doc.pdf", "http://127.12.0.9/doc.pdf", false},
        {"https://app.example/doc.pdf", "http://localhost:9000/doc.pdf", false},
        {"https://app.example/doc.pdf", "http://[::1]:9000/doc.pdf", false},
        {"https://app.example/doc.pdf", "https://cdn.example/doc.pdf", false},
        {"http://app.example/doc.pdf", "http://cdn.example/doc.pdf", false},
        {"http://127.0.0.1/doc.pdf", "https://app.example/doc.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        auto from = parse_url(c.from);
        auto to = parse_url(c.to);
        // Every URL in the table is well formed, so a parse failure is a broken case, not a
        // refusal.
        ASSERT_TRUE(from && to);
        EXPECT_EQ(leaves_https(*from, *to), c.refused);
    }
}

}  // namespace
}  // namespace bfp::http
