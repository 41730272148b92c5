/*
 * Tests for the address rules and the URL cut beneath them. They cover split_url's raw parts,
 * which addresses the opener and the HTTP client each accept, which host texts count as loopback,
 * and how path_in_origin keeps to one origin. Each table runs every case through the function and
 * puts the input in the failure message.
 */
#include "api/address_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bfp::address {
namespace {

// split_url only cuts the text. The scheme's case, the user part, a port that is not a number and
// a blank in the path all come back as written, and the fragment keeps the '?' that follows the
// first '#'.
TEST(SplitUrl, CutsWithoutCheckingOrChanging) {
    auto parts = http::split_url("HTTPS://u:p@Host:8a/a b?q=1#f?g");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "HTTPS");
    EXPECT_TRUE(parts->has_authority);
    EXPECT_EQ(parts->authority, "u:p@Host:8a");
    EXPECT_EQ(parts->host_port, "Host:8a");
    EXPECT_EQ(parts->path, "/a b");
    EXPECT_EQ(parts->query, "?q=1");
    EXPECT_EQ(parts->fragment, "#f?g");

    // A scheme with no '//' after it has no authority, so everything after the colon is the path.
    auto opaque = http::split_url("mailto:a@b");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->has_authority);
    EXPECT_EQ(opaque->path, "a@b");

    // The refused texts are an empty text, an empty scheme, a scheme that starts with a digit or a
    // blank, and a text with no scheme at all.
    for (const char* text : {"", ":x", "1http://h", " http://h", "/p"})
        EXPECT_FALSE(http::split_url(text)) << text;
    // A host and port alone read as a scheme and a path.
    EXPECT_EQ(http::split_url("host:80")->scheme, "host");
}

// One table for the rules side by side: the opener takes what the browser
// can judge, the HTTP client only what it can send to.
TEST(AddressRules, TheOpenerAndTheHttpClientSideBySide) {
    struct Case {
        const char* url;
        bool opener;
        bool client;
    };
    // The two columns disagree in both directions. A bad port, a bad host character or an unclosed
    // bracket passes the opener but not the client. A leading blank, a space or DEL in the path
    // passes the client but not the opener.
    const Case cases[] = {
        {"https://shop.example/pair?code=1", true, true},
        {"HTTP://Shop.Example", true, true},
        {"http://user@host", true, true},
        {"http://[::1]:8080/x", true, true},
        {"https://host:99999/", true, false},
        {"https://ho<st/", true, false},
        {"https://[", true, false},
        {" https://shop.example", false, true},
        {"https://shop.example/a b", false, true},
        {"https://shop.example/\x7f", false, true},
        {"https://", false, false},
        {"https://:443/", false, false},
        {"https://user@/", false, false},
        {"https:shop.example", false, false},
        {"file:///C:/Windows/notepad.exe", false, false},
        {"javascript:alert(1)", false, false},
        {"ftp://files.example", false, false},
        {"//shop.example", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opener_accepts(c.url), c.opener) << c.url;
        EXPECT_EQ(request_url(c.url).has_value(), c.client) << c.url;
    }
}

// Hosts match only in the reader's written form: a lowercase name, a bracketed IPv6 address, or a
// four-part dotted quad in 127/8 whose parts may carry leading zeros. Short or long forms and
// parts over 255 are refused.
TEST(AddressRules, LoopbackHostsAsTheReaderWritesThem) {
    for (const char* host : {"localhost", "[::1]", "127.0.0.1", "127.255.255.255", "127.0.0.01"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"LOCALHOST", "::1", "[::2]", "128.0.0.1", "127.0.0.256", "127.0.0",
                             "127.0.0.1.5", "127.1", "localhost.example", ""}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// Both hosts' origins: WebKitGTK's scheme of its own, WebView2's https host.
TEST(PathInOrigin, AcceptsOnlyTheOriginItself) {
    struct Case {
        const char* origin;
        const char* url;
        std::optional<std::string> path;
    };
    const char* const GTK = "bfp://app";
    const char* const WEBVIEW2 = "https://app.bramblefield.invalid";
    // A match needs the origin's scheme and host with no port and no user part, and the case of
    // both is ignored. The path loses its leading slash, query and fragment, and a bare origin
    // gives an empty path.
    const Case cases[] = {
        {GTK, "bfp://app/index.html", "index.html"},
        {GTK, "bfp://app/index.html?x=1#top", "index.html"},
        {GTK, "BFP://APP/app.js", "app.js"},
        {GTK, "bfp://app", ""},
        {GTK, "bfp://app/", ""},
        {GTK, "bfp://app?x", ""},
        {GTK, "bfp://app.evil/index.html", std::nullopt},
        {GTK, "bfp://app:8080/index.html", std::nullopt},
        {GTK, "bfp://app@evil/index.html", std::nullopt},
        {GTK, "bfp://ap/index.html", std::nullopt},
        {GTK, "https://app/index.html", std::nullopt},
        {GTK, "about:blank", std::nullopt},
        {GTK, "", std::nullopt},
        {WEBVIEW2, "https://app.bramblefield.invalid/app.js?v=1", "app.js"},
        {WEBVIEW2, "HTTPS://App.Bramblefield.Invalid", ""},
        {WEBVIEW2, "https://app.bramblefield.invalid#x", ""},
        {WEBVIEW2, "https://app.bramblefield.invalid.evil/", std::nullopt},
        {WEBVIEW2, "https://app.bramblefield.invalid:443/", std::nullopt},
        {WEBVIEW2, "https://x@app.bramblefield.invalid/", std::nullopt},
        {WEBVIEW2, "http://app.bramblefield.invalid/", std::nullopt},
        {WEBVIEW2, " https://app.bramblefield.invalid/", std::nullopt},
        {WEBVIEW2, "https:app.bramblefield.invalid/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_in_origin(c.url, c.origin), c.path) << c.origin << " " << c.url;
}

}  // namespace
}  // namespace bfp::address
