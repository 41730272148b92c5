/*
 * Checks ui_response, which maps a URL to a page file and its response headers. Each file under
 * WEBVIEW2_UI_ORIGIN answers 200 with a content type and the page's Content-Security-Policy. Any
 * other path, scheme, host or port answers 404 with no file.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide_text.h"
#include "shell/embedded_ui.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/webview2_resources.h"

// What the WebView2 host serves under its fixed origin.
namespace {

using namespace bfp::shell;

std::string origin(const char* rest) {
    return std::string(WEBVIEW2_UI_ORIGIN) + rest;
}

TEST(WebView2UiResponse, ServesEachPageFileWithItsTypeAndThePagePolicy) {
    struct Case {
        std::string url;
        std::string type;
    };
    // The query and fragment of app.js are not part of the file name, and an upper-case scheme and
    // host still match.
    const Case cases[] = {
        {origin("/index.html"), "text/html"},
        {origin("/app.js?v=1#top"), "javascript"},
        {origin("/style.css"), "text/css"},
        {"HTTPS://APP.BRAMBLEFIELD.INVALID/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        const UiResponse r = ui_response(c.url);
        ASSERT_EQ(r.status, 200) << c.url;
        ASSERT_NE(r.file, nullptr);
        EXPECT_FALSE(r.file->bytes.empty());
        const std::string headers = bfp::win::narrow(r.headers);
        EXPECT_NE(headers.find("Content-Type: "), std::string::npos) << headers;
        EXPECT_NE(headers.find(c.type), std::string::npos) << headers;
        EXPECT_NE(
            headers.find("\r\nContent-Security-Policy: " + std::string(UI_CONTENT_SECURITY_POLICY)),
            std::string::npos)
            << headers;
        EXPECT_NE(headers.find("frame-ancestors 'none'"), std::string::npos);
    }
}

TEST(WebView2UiResponse, AnswersNotFoundForAnythingElse) {
    // Each URL differs from a served one in one part: an empty or root path, a missing file, a
    // step out of the root, a host with a suffix, a port, plain http, or another host.
    const std::string urls[] = {
        origin("/"),
        origin(""),
        origin("/missing.html"),
        origin("/../index.html"),
        std::string(WEBVIEW2_UI_ORIGIN) + ".evil/index.html",
        std::string(WEBVIEW2_UI_ORIGIN) + ":8443/index.html",
        "http://app.bramblefield.invalid/index.html",
        "https://example.com/index.html",
    };
    for (const std::string& url : urls) {
        const UiResponse r = ui_response(url);
        EXPECT_EQ(r.status, 404) << url;
        EXPECT_EQ(r.file, nullptr) << url;
    }
}

}  // namespace
