/*
 * Checks URL handling in bfp::http. resolve_reference follows a reference against the URL that
 * answered. read_url turns raw text into a normalized URL or a fault whose describe() gives a
 * fixed text. same_origin tells apart URLs whose scheme differs even when host and port match.
 */
#include <gtest/gtest.h>

#include "api/http_url.h"

namespace bfp::http {
namespace {

struct Case {
    const char* reference;
    const char* expected;  // nullptr: not followable
};

TEST(UrlReference, ResolvesRedirectTargetsAgainstTheAnsweringAddress) {
    const auto base = parse_url("http://127.0.0.1:8080/a/b/c?x=1");
    ASSERT_TRUE(base);
    // Results have the host lowercased and the fragment dropped, dot segments resolved and spaces
    // percent-encoded. A scheme-relative reference takes http from the base, and dot segments
    // above the root stop there, so ../../../../d gives /d. Only http and https targets resolve;
    // other schemes and a reference with an empty host give no URL.
    const Case cases[] = {
        {"https://Other.example/p?q", "https://other.example/p?q"},
        {"//host.example:81/p", "http://host.example:81/p"},
        {"/root", "http://127.0.0.1:8080/root"},
        {"/root?y=2#frag", "http://127.0.0.1:8080/root?y=2"},
        {"?y=2", "http://127.0.0.1:8080/a/b/c?y=2"},
        {"d", "http://127.0.0.1:8080/a/b/d"},
        {"./d/", "http://127.0.0.1:8080/a/b/d/"},
        {"../d", "http://127.0.0.1:8080/a/d"},
        {"../../../../d", "http://127.0.0.1:8080/d"},
        {"/x/./y/../z", "http://127.0.0.1:8080/x/z"},
        {"..", "http://127.0.0.1:8080/a/"},
        {"", "http://127.0.0.1:8080/a/b/c?x=1"},
        {"d e", "http://127.0.0.1:8080/a/b/d%20e"},
        {"ftp://host/file", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http://", nullptr},
        {"//", nullptr},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_reference(*base, c.reference);
        if (!c.expected) {
            // The text after << is built only when the expectation fails, that is when resolved
            // holds a URL, so text() is never called on an empty result.
            EXPECT_FALSE(resolved) << c.reference << " gave " << resolved->text();
            continue;
        }
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->text(), c.expected) << c.reference;
    }
}

// The one reader: normal form, or the fault the update endpoint's message names.
TEST(ReadUrl, GivesTheNormalFormOrTheFault) {
    struct ReadCase {
        const char* text;
        const char* expected;  // the normal form, or the fault's description
    };
    // The default port 443 is dropped for https and an empty path becomes /. Surrounding
    // whitespace including CR LF is trimmed and the fragment removed, while a non-default port
    // such as 8080 stays.
    for (const ReadCase& c : std::initializer_list<ReadCase>{
             {"HTTPS://Shop.Example:443", "https://shop.example/"},
             {" http://a.example:8080/p q?x#f \r\n", "http://a.example:8080/p%20q?x"},
             {"http://[::1]:9/x", "http://[::1]:9/x"},
             {"shop.example/downloads/print-agent/latest.json", "relative URL without a base"},
             {"/downloads", "relative URL without a base"},
             {"ftp://host/file", "not an http or https address"},
             {"https://", "empty host"},
             {"https://user@:8/", "empty host"},
             {"https://host:99999/", "invalid port number"},
             {"https://host:8a/", "invalid port number"},
             {"https://[::g]/", "invalid IPv6 address"},
             {"https://[::1/", "invalid IPv6 address"},
             {"https://ho<st/", "invalid domain character"},
         }) {
        auto url = read_url(c.text);
        // One expected column serves both outcomes: the normal form when reading succeeds, the
        // fault's description when it fails.
        EXPECT_EQ(url ? url->text() : url.error().describe(), c.expected) << c.text;
    }
}

TEST(UrlReference, KeepsTheSchemeAndPortOfTheBase) {
    const auto base = parse_url("https://shop.example:8443/start");
    ASSERT_TRUE(base);
    auto next = resolve_reference(*base, "/end");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->same_origin(*base));
    // Same host and port but http instead of https is a different origin.
    auto away = resolve_reference(*base, "http://shop.example:8443/end");
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->same_origin(*base));
}

}  // namespace
}  // namespace bfp::http
