/*
 * Tests the WinHttp Transport from make_transport against FakeService servers on localhost. It
 * covers redirect handling, raw header bytes, header validation, cancelling through a stop token,
 * and proxy choice from environment variables. A static initializer also registers the shared
 * conformance suite for this factory. Each test builds NoProxyEnv first to clear the proxy
 * variables, then sets only the ones it needs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "api/http_transport.h"
#include "support/fake_service.h"
#include "support/scoped_env.h"
#include "support/transport_conformance.h"

namespace bfp::http {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::ScriptedReply;

// Registers at static initialization, before gtest starts running tests; the bool only gives the
// lambda a place to run.
const bool registered = [] {
    test::register_transport_conformance_tests("WinHttpTransport", make_transport);
    return true;
}();

ClientSettings settings() {
    ClientSettings s;
    s.user_agent = "bramblefield-print-agent/0.1.1";
    s.total_timeout = 10s;
    return s;
}

std::unique_ptr<Transport> transport(const ClientSettings& s = settings()) {
    auto t = make_transport(s);
    EXPECT_TRUE(t.ok());
    // On failure the expectation is recorded and nullptr is returned.
    return t.ok() ? std::move(t).value() : nullptr;
}

Request post(std::string url, std::string body) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = {{"content-type", "application/json", false}};
    r.body = std::move(body);
    return r;
}

// Wine tells a proxied request from a direct one by the host name alone, so
// a proxy on the target's host (another port) gets a relative target; the
// fake proxy is reached by another name.
std::string proxy_address(const FakeService& proxy) {
    return "http://localhost:" + std::to_string(proxy.port());
}

// The proxy variables cleared, so the machine's settings stay out.
struct NoProxyEnv {
    test::ScopedEnv env;
    NoProxyEnv() {
        // Only the lower-case names are cleared here; tests set any upper-case ones themselves.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            env.set(name, std::nullopt);
    }
};

TEST(WinHttpRedirects, SeeOtherTurnsAPostIntoAGetWithoutBody) {
    NoProxyEnv clean;
    FakeService service;
    // After a 303, the follow-up must be a GET with no body and no content-type.
    service.set_reply("POST", "/form", ScriptedReply::redirect(303, "/done"));
    service.serve("/done", "done", "text/plain");
    auto t = transport();
    auto r = t->send(post(service.base_url() + "/form", "{\"a\":1}"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "done");
    auto seen = service.requests_to("/done");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].header_count("content-type"), 0u);
}

TEST(WinHttpRedirects, TemporaryAndPermanentRedirectsKeepMethodAndBody) {
    NoProxyEnv clean;
    FakeService service;
    // A 307 followed by a 308: method, body and content-type survive both hops.
    service.set_reply("POST", "/a", ScriptedReply::redirect(307, "/b"));
    service.set_reply("POST", "/b", ScriptedReply::redirect(308, "/c"));
    service.set_reply("POST", "/c", ScriptedReply::json(201, "{}"));
    auto t = transport();
    auto r = t->send(post(service.base_url() + "/a", "{\"k\":\"v\"}"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 201);
    auto seen = service.requests_to("/c");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"k\":\"v\"}");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
}

TEST(WinHttpRedirects, RelativeLocationIsReadAgainstTheAnsweringAddress) {
    NoProxyEnv clean;
    FakeService service;
    // "../b/end?x=1" resolved against /docs/a/start gives /docs/b/end?x=1, and r->url reports that
    // final address.
    service.set_reply("GET", "/docs/a/start", ScriptedReply::redirect(302, "../b/end?x=1"));
    service.serve("/docs/b/end", "end", "text/plain");
    auto t = transport();
    Request get;
    get.url = service.base_url() + "/docs/a/start";
    auto r = t->send(get, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "end");
    EXPECT_EQ(r->url, service.base_url() + "/docs/b/end?x=1");
}

TEST(WinHttpRedirects, AnotherHostOnTheSamePortGetsNoToken) {
    NoProxyEnv clean;
    FakeService service;
    // Same port under another host name. The host alone decides that the authorization header is
    // dropped on the redirect.
    const std::string elsewhere = "http://localhost:" + std::to_string(service.port()) + "/end";
    service.set_reply("GET", "/start", ScriptedReply::redirect(302, elsewhere));
    service.serve("/end", "end", "text/plain");
    auto t = transport();
    Request get;
    get.url = service.base_url() + "/start";
    get.headers = {{"authorization", "Bearer s3cret", true}};
    auto r = t->send(get, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    auto seen = service.requests_to("/end");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header_count("authorization"), 0u);
    EXPECT_EQ(service.requests_to("/start")[0].header("authorization"), "Bearer s3cret");
}

TEST(WinHttpRedirects, ATargetOfAnotherSchemeIsNotFollowed) {
    NoProxyEnv clean;
    FakeService service;
    // A Location with the file scheme ends in a Redirect error that names the original URL.
    service.set_reply("GET", "/start", ScriptedReply::redirect(301, "file:///C:/windows/win.ini"));
    auto t = transport();
    Request get;
    get.url = service.base_url() + "/start";
    auto r = t->send(get, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
    EXPECT_EQ(r.error().describe(),
              "error following redirect for url (" + service.base_url() + "/start)");
}

TEST(WinHttpTransport, ReplyHeaderBytesArriveUnchanged) {
    NoProxyEnv clean;
    FakeService service;
    ScriptedReply reply = ScriptedReply::raw(200, "ok");
    // A non-ASCII character plus a byte that is invalid UTF-8 must come back unchanged, found by
    // the lower-case name.
    reply.headers.emplace_back("X-Name", "caf\xc3\xa9 \xff");
    service.set_reply("GET", "/h", reply);
    auto t = transport();
    Request get;
    get.url = service.base_url() + "/h";
    auto r = t->send(get, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->header("x-name"), "caf\xc3\xa9 \xff");
}

TEST(WinHttpTransport, HeaderWithLineBreakIsABuilderError) {
    NoProxyEnv clean;
    FakeService service;
    auto t = transport();
    Request get;
    get.url = service.base_url() + "/h";
    // A CR/LF in a header value is rejected before sending, so the service sees no request at all.
    get.headers = {{"authorization", "Bearer a\r\nx-injected: 1", true}};
    auto r = t->send(get, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Builder);
    EXPECT_EQ(r.error().describe(), "builder error");
    EXPECT_TRUE(service.requests().empty());
}

// A stopped exchange goes on in the background under Wine; the transport
// stays usable, and dropping it with the exchange still open is safe.
TEST(WinHttpTransport, AbandonedExchangeOutlivesItsTransport) {
    NoProxyEnv clean;
    FakeService service;
    service.set_reply("GET", "/poll", ScriptedReply::stall());
    service.serve("/after", "after", "text/plain");
    auto t = transport();
    std::stop_source stop;
    Request poll;
    poll.url = service.base_url() + "/poll";
    // The send runs on another thread. The test waits until the server has the request, so the
    // stop lands mid-exchange.
    auto pending = std::async(std::launch::async, [&] { return t->send(poll, stop.get_token()); });
    ASSERT_TRUE(service.wait_for_requests("/poll", 1));
    stop.request_stop();
    // The server never answers, so only the stop can end the call.
    ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(pending.get().error().kind, ErrorKind::Cancelled);

    Request after;
    after.url = service.base_url() + "/after";
    auto r = t->send(after, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "after");

    // Drops the transport while the stalled exchange is still open, then releases it; a new
    // transport must still work.
    t.reset();
    service.release_stalls();
    std::this_thread::sleep_for(300ms);  // lets the background exchange finish
    auto again = transport()->send(after, {});
    ASSERT_TRUE(again.ok()) << again.error().describe();
}

TEST(WinHttpTransport, LowerCaseProxyVariableAndNoProxyStar) {
    NoProxyEnv clean;
    FakeService service;
    FakeService proxy;
    service.serve("/doc", "direct", "text/plain");
    // The proxy is keyed by the full URL, as a proxied request carries it as its target.
    proxy.set_reply("GET", service.base_url() + "/doc", ScriptedReply::raw(200, "from proxy"));
    clean.env.set("http_proxy", proxy_address(proxy));
    Request get;
    get.url = service.base_url() + "/doc";
    {
        auto r = transport()->send(get, {});
        ASSERT_TRUE(r.ok()) << r.error().describe();
        EXPECT_EQ(r->body, "from proxy");
    }
    clean.env.set("no_proxy", "*");
    auto r = transport()->send(get, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "direct");
    // Only the first request went through the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(WinHttpTransport, AllProxyServesEverySchemeWithoutItsOwn) {
    NoProxyEnv clean;
    FakeService service;
    FakeService proxy;
    proxy.set_reply("GET", service.base_url() + "/doc", ScriptedReply::raw(200, "from proxy"));
    // Only ALL_PROXY is set; the service sees nothing because the proxy answers for it.
    clean.env.set("ALL_PROXY", proxy_address(proxy));
    Request get;
    get.url = service.base_url() + "/doc";
    auto r = transport()->send(get, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "from proxy");
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace bfp::http
