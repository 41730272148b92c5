/*
 * Defines checks that every HTTP transport must pass and registers them with GoogleTest under a
 * suite name the caller picks, for a given transport factory. Each check is a free function given
 * the Conformance fixture, which builds transports from the factory with fixed settings and owns a
 * FakeService. Some checks use RawTcpServer or raw sockets instead, for replies a normal server
 * would not send. Together they cover request headers, byte-exact bodies, redirects and sensitive
 * headers, time limits, body size limits, bodies cut short, cancellation, connection reuse,
 * concurrent sends and proxy variables.
 */
#include "support/transport_conformance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_service.h"
#include "support/raw_socket.h"
#include "support/raw_tcp_server.h"
#include "support/scoped_env.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set as the user agent of every transport, and checked to arrive once and unchanged.
constexpr const char* CONFORMANCE_AGENT = "conformance-agent/7.3";

// Both lower- and upper-case spellings are listed, so clearing them leaves none set in either
// form.
const std::vector<const char*> PROXY_VARIABLES = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                  "no_proxy",    "NO_PROXY"};

// Registration builds one of these per case; TestBody hands the fixture to the case function so it
// can use service and make.
class Conformance : public ::testing::Test {
  public:
    Conformance(TransportFactory factory, std::function<void(Conformance&)> body)
        : factory_(std::move(factory)), body_(std::move(body)) {}

    void TestBody() override { body_(*this); }

    // The connect limit is fixed at 10 s and the total limit can be set per test. Ten redirects
    // are allowed, which follows_ten_redirects and refuses_eleven_redirects depend on.
    static http::ClientSettings settings(std::chrono::seconds total = 10s) {
        http::ClientSettings s;
        s.user_agent = CONFORMANCE_AGENT;
        s.connect_timeout = 10s;
        s.total_timeout = total;
        s.max_redirects = 10;
        return s;
    }

    // A factory failure is recorded as a test failure and yields null; each caller then ASSERTs on
    // the pointer and stops.
    std::unique_ptr<http::Transport> make(const http::ClientSettings& s = settings()) {
        auto t = factory_(s);
        EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().describe());
        return t.ok() ? std::move(t).value() : nullptr;
    }

    static http::Request get(std::string url) {
        http::Request r;
        r.method = "GET";
        r.url = std::move(url);
        return r;
    }

    // A fresh one for each test, so requests recorded in one case never show up in another.
    FakeService service;

  private:
    TransportFactory factory_;
    std::function<void(Conformance&)> body_;
};

// Clears every proxy variable for the test, so the machine's settings never
// leak in; the test sets what it needs on top.
struct CleanProxyEnv {
    ScopedEnv env;
    CleanProxyEnv() {
        for (const char* name : PROXY_VARIABLES)
            env.set(name, std::nullopt);
    }
};

// The query, percent escape included, must reach the server unchanged. There must be exactly one
// Accept, and no Accept-Encoding, TE or Upgrade header at all.
void sends_agent_settings(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    t.service.serve("/probe", "ok", "text/plain");
    auto r = transport->send(Conformance::get(t.service.base_url() + "/probe?x=1&y=%20"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    auto seen = t.service.requests_to("/probe");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/probe?x=1&y=%20");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    EXPECT_EQ(seen[0].header("user-agent"), CONFORMANCE_AGENT);
    EXPECT_EQ(seen[0].header_count("user-agent"), 1u);
    EXPECT_EQ(seen[0].header("accept"), "*/*");
    EXPECT_EQ(seen[0].header_count("accept"), 1u);
    EXPECT_EQ(seen[0].header_count("accept-encoding"), 0u);
    EXPECT_EQ(seen[0].header_count("te"), 0u);
    EXPECT_EQ(seen[0].header_count("upgrade"), 0u);
}

void passes_reply_through(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // Passing a length keeps the leading zero byte, where a bare literal would end the string. The
    // high bytes and the CR check that the body passes as raw bytes.
    const std::string bytes("\x00\xff\x01 {\"a\":1}\r\n\x80", 12);
    ScriptedReply reply = ScriptedReply::raw(418, bytes, "application/octet-stream");
    reply.headers.emplace_back("X-Probe", "yes");
    t.service.set_reply("GET", "/teapot", reply);
    auto r = transport->send(Conformance::get(t.service.base_url() + "/teapot"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->body, bytes);
    EXPECT_FALSE(r->body_error.has_value());
    // Header lookup ignores case: the header is sent as X-Probe and found as x-probe.
    EXPECT_EQ(r->header("x-probe"), "yes");
    EXPECT_EQ(r->header("Content-Type"), "application/octet-stream");
    // With no redirect, the reported URL is the one requested.
    EXPECT_EQ(r->url, t.service.base_url() + "/teapot");
}

void sends_method_headers_and_body(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    t.service.set_reply("POST", "/in", ScriptedReply::json(201, "{}"));
    t.service.set_reply("DELETE", "/in", ScriptedReply::json(204, ""));
    // Long enough that a client would otherwise ask for "100-continue".
    std::string body = "{\"k\":\"" + std::string(3000, 'x') + "\xc3\xa9\"}";
    http::Request post;
    post.method = "POST";
    post.url = t.service.base_url() + "/in";
    // The third field marks a header as sensitive, and neither of these is. The tab and the UTF-8
    // bytes in x-extra must reach the server unaltered.
    post.headers = {{"content-type", "application/json", false},
                    {"x-extra", "a\tb \xc3\xa9", false}};
    post.body = body;
    auto r = transport->send(post, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 201);

    http::Request del;
    del.method = "DELETE";
    del.url = t.service.base_url() + "/in";
    auto d = transport->send(del, {});
    ASSERT_TRUE(d.ok()) << d.error().describe();
    EXPECT_EQ(d->status, 204);

    auto seen = t.service.requests_to("/in");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header_count("content-type"), 1u);
    // Content-Length counts bytes, so both bytes of the UTF-8 é count.
    EXPECT_EQ(seen[0].header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(seen[0].header("x-extra"), "a\tb \xc3\xa9");
    // No Expect header, so the large body is sent without waiting for a 100 Continue.
    EXPECT_EQ(seen[0].header_count("expect"), 0u);
    EXPECT_EQ(seen[1].method, "DELETE");
    EXPECT_EQ(seen[1].body, "");
}

// /hop/0 → /hop/1 → … → /hop/{count}, which answers 200 "arrived".
void chain(FakeService& service, int count) {
    // Odd hops answer 302 and even hops 307, so both kinds get followed. For example, count 2
    // makes /hop/0 a 307 to /hop/1 and /hop/1 a 302 to /hop/2.
    for (int i = 0; i < count; ++i) {
        service.set_reply(
            "GET", "/hop/" + std::to_string(i),
            ScriptedReply::redirect(i % 2 ? 302 : 307, "/hop/" + std::to_string(i + 1)));
    }
    service.set_reply("GET", "/hop/" + std::to_string(count), ScriptedReply::raw(200, "arrived"));
}

void follows_ten_redirects(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // Ten hops equal max_redirects from settings(), so all of them must be followed.
    chain(t.service, 10);
    auto r = transport->send(Conformance::get(t.service.base_url() + "/hop/0"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "arrived");
    EXPECT_EQ(r->url, t.service.base_url() + "/hop/10");
}

void refuses_eleven_redirects(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // Eleven hops pass the limit of ten; the transport must stop before it requests /hop/11.
    chain(t.service, 11);
    auto r = transport->send(Conformance::get(t.service.base_url() + "/hop/0"), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::ErrorKind::Redirect);
    EXPECT_TRUE(r.error().describe().starts_with("error following redirect for url (" +
                                                 t.service.base_url()))
        << r.error().describe();
    EXPECT_TRUE(t.service.requests_to("/hop/11").empty());
}

// Authorization is marked sensitive by the third field and x-keep is not, so x-keep must survive
// every redirect.
http::Request with_secret(std::string url) {
    http::Request r = Conformance::get(std::move(url));
    r.headers = {{"authorization", "Bearer s3cret", true}, {"x-keep", "kept", false}};
    return r;
}

void keeps_sensitive_header_on_same_origin(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // An absolute redirect to the same host and port is same origin, so the secret is kept.
    t.service.set_reply("GET", "/start",
                        ScriptedReply::redirect(302, t.service.base_url() + "/end"));
    t.service.serve("/end", "end", "text/plain");
    auto r = transport->send(with_secret(t.service.base_url() + "/start"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "end");
    auto seen = t.service.requests_to("/end");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer s3cret");
    EXPECT_EQ(seen[0].header("x-keep"), "kept");
}

void drops_sensitive_header_on_other_port(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // serve_elsewhere answers on another port. A change of port alone makes another origin, so
    // authorization is dropped while x-keep stays.
    const std::string target = t.service.serve_elsewhere("/end", "elsewhere", "text/plain");
    t.service.set_reply("GET", "/start", ScriptedReply::redirect(302, target));
    auto r = transport->send(with_secret(t.service.base_url() + "/start"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "elsewhere");
    auto seen = t.service.requests_to("/end");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].other_origin);
    EXPECT_EQ(seen[0].header_count("authorization"), 0u);
    EXPECT_EQ(seen[0].header("x-keep"), "kept");
}

void total_time_limit_fails_send(Conformance& t) {
    auto transport = t.make(Conformance::settings(1s));
    ASSERT_TRUE(transport);
    // stall never answers, so the 1 s total limit is the only thing that can end the send.
    t.service.set_reply("GET", "/slow", ScriptedReply::stall());
    const auto start = Clock::now();
    auto r = transport->send(Conformance::get(t.service.base_url() + "/slow"), {});
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::ErrorKind::Send);
    EXPECT_EQ(r.error().describe(),
              "error sending request for url (" + t.service.base_url() + "/slow)");
    // The reply never comes, so only the limit can have ended the request.
    EXPECT_GE(took, 900ms);
}

// A server that never answers the connection: the connect limit ends the
// request, long before the total limit would.
void connect_time_limit_fails_send(Conformance& t) {
    int port = 0;
    // Nothing is ever accepted on this listener.
    auto listener = raw_socket::listen_loopback(port, 0);
    ASSERT_TRUE(listener);
    // Fills the queue of the never-accepting listener.
    auto queued = raw_socket::connect_loopback(port);
    ASSERT_TRUE(queued);
    // Total limit 60 s and connect limit 1 s. Finishing in under 30 s shows that the connect
    // limit, not the total limit, ended the request.
    http::ClientSettings s = Conformance::settings(60s);
    s.connect_timeout = 1s;
    auto transport = t.make(s);
    ASSERT_TRUE(transport);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/companion/agent/jobs.json";
    const auto start = Clock::now();
    auto r = transport->send(Conformance::get(url), {});
    const auto took = Clock::now() - start;
    // Closed only after send returns, so the listener stays unanswered for the whole attempt.
    raw_socket::close(*queued);
    raw_socket::close(*listener);
    ASSERT_FALSE(r.ok()) << r->status;
    EXPECT_EQ(r.error().kind, http::ErrorKind::Send);
    EXPECT_EQ(r.error().describe(), "error sending request for url (" + url + ")");
    EXPECT_LT(took, 30s);
}

void total_time_limit_after_status_is_body_error(Conformance& t) {
    auto transport = t.make(Conformance::settings(1s));
    ASSERT_TRUE(transport);
    // The status and headers arrive, then the body stops, so the 1 s limit strikes during the
    // body. send succeeds and carries a body error instead of failing.
    t.service.set_reply("GET", "/half", ScriptedReply::stall_body(200, "first half", 100));
    auto r = transport->send(Conformance::get(t.service.base_url() + "/half"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_EQ(r->body_error->kind, http::ErrorKind::Body);
    EXPECT_TRUE(r->body_error->describe().starts_with("request or response body error"));
}

void cut_body_is_body_error(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // Sends fewer bytes than the announced length and then ends the connection.
    t.service.set_reply("GET", "/cut", ScriptedReply::cut_body(200, "abc", 10));
    auto r = transport->send(Conformance::get(t.service.base_url() + "/cut"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_EQ(r->body_error->kind, http::ErrorKind::Body);
}

// A body sent one byte at a time, each in good time: only the total limit
// can end it, on a fresh connection and on one kept from an earlier request.
// The first body bytes come with the headers, so the client finds some
// waiting when it starts to read.
void drip_ends_at_total_limit(Conformance& t) {
    // 170 bytes: 14 before the run of 150 and 6 after it. The first 10 go with the headers and the
    // other 160 drip.
    const std::string label = "^XA^FO50,50^FD" + std::string(150, 'd') + "^FS^XZ";
    const std::string drip_head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(label.size()) + "\r\n\r\n" + label.substr(0, 10);
    const RawTcpServer::Reply warm{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nwarm", ""};
    // 160 bytes at 100 ms each: 16 s, far past the limit.
    const RawTcpServer::Reply drip{drip_head, label.substr(10)};
    // The headers themselves at that pace: 40 bytes, 4 s.
    const RawTcpServer::Reply slow_headers{
        "HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"};
    struct Case {
        const char* name;
        bool reused;
        RawTcpServer::Reply reply;
        http::ErrorKind kind;  // a body error when the status arrived, else the send error
        bool status_arrives;
    };
    // Slow headers are only tried on a reused connection, where the warm reply came first.
    const Case cases[] = {
        {"body, fresh connection", false, drip, http::ErrorKind::Body, true},
        {"body, reused connection", true, drip, http::ErrorKind::Body, true},
        {"headers, reused connection", true, slow_headers, http::ErrorKind::Send, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With reuse, the server's one connection answers /warm and then the case's reply;
        // connections() equal to 1 afterwards proves the transport kept it.
        RawTcpServer server(c.reused ? std::vector{warm, c.reply} : std::vector{c.reply}, 100ms);
        ASSERT_TRUE(server.ok());
        // A 2 s total limit set against 16 s of dripped body or 4 s of dripped headers, both paced
        // at 100 ms per byte.
        auto transport = t.make(Conformance::settings(2s));
        ASSERT_TRUE(transport);
        if (c.reused) {
            auto w = transport->send(Conformance::get(server.base_url() + "/warm"), {});
            ASSERT_TRUE(w.ok()) << w.error().describe();
            ASSERT_EQ(w->body, "warm");
        }
        auto r = transport->send(Conformance::get(server.base_url() + "/label.zpl"), {});
        if (c.status_arrives) {
            ASSERT_TRUE(r.ok()) << r.error().describe();
            EXPECT_EQ(r->status, 200);
            ASSERT_TRUE(r->body_error.has_value()) << "the dripped body was taken whole";
            EXPECT_EQ(r->body_error->kind, c.kind);
        } else {
            ASSERT_FALSE(r.ok()) << "the dripped reply was taken: " << r->body;
            EXPECT_EQ(r.error().kind, c.kind);
        }
        EXPECT_EQ(server.connections(), 1) << "the connection was not reused";
    }
}

// Replies at or under this pass; error replies are held to half of it.
constexpr std::uint64_t SMALL_LIMIT = 10000;

http::Request limited(std::string url) {
    http::Request r = Conformance::get(std::move(url));
    // The 404 and 500 cases below are held to this error limit of 5000 bytes.
    r.body_limit = SMALL_LIMIT;
    r.error_body_limit = SMALL_LIMIT / 2;
    return r;
}

// A reply that announces more than its limit fails at once: the body never
// comes, so a transport that waited for it would end at the time limit.
void declared_length_over_limit_fails_before_body(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    struct Case {
        int status;
        std::size_t announced;
        std::uint64_t limit;
    };
    // One byte over the 10000 limit for a 200, a 2^40-byte (1 TiB) announcement, and one byte over
    // the 5000 error limit for a 404.
    for (const Case c :
         {Case{200, SMALL_LIMIT + 1, SMALL_LIMIT}, Case{200, std::size_t{1} << 40, SMALL_LIMIT},
          Case{404, SMALL_LIMIT / 2 + 1, SMALL_LIMIT / 2}}) {
        SCOPED_TRACE(std::to_string(c.status) + " announcing " + std::to_string(c.announced));
        // Nothing of the body is sent after the announcement, so only a check of the announced
        // length can end this request before the total limit.
        t.service.set_reply("GET", "/big", ScriptedReply::stall_body(c.status, "", c.announced));
        const std::string url = t.service.base_url() + "/big";
        auto r = transport->send(limited(url), {});
        ASSERT_TRUE(r.ok()) << r.error().describe();
        EXPECT_EQ(r->status, c.status);
        ASSERT_TRUE(r->body_error.has_value());
        EXPECT_EQ(r->body_error->kind, http::ErrorKind::TooLarge);
        EXPECT_EQ(r->body_error->describe(), "response body larger than the limit of " +
                                                 std::to_string(c.limit) + " bytes for url (" +
                                                 url + ")");
        EXPECT_TRUE(r->body.empty());
    }
    // Lets the stalled replies go before the service is destroyed.
    t.service.release_stalls();
}

// Without a length up front the body is counted as it comes; one at the limit
// passes, one byte more does not.
void streamed_body_over_limit_is_abandoned(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    struct Case {
        int status;
        std::size_t size;
        bool passes;
    };
    // For a 200, 10000 passes and 10001 fails; for a 500 the line is 5000. The 4 MiB case is far
    // over.
    for (const Case c : {Case{200, SMALL_LIMIT, true}, Case{200, SMALL_LIMIT + 1, false},
                         Case{200, 4 * 1024 * 1024, false}, Case{500, SMALL_LIMIT / 2, true},
                         Case{500, SMALL_LIMIT / 2 + 1, false}}) {
        SCOPED_TRACE(std::to_string(c.status) + " streaming " + std::to_string(c.size));
        const std::string body(c.size, 'x');
        // A chunked reply has no Content-Length, so the limit can only be applied while the body
        // is read.
        t.service.set_reply("GET", "/stream", ScriptedReply::chunked(c.status, body));
        auto r = transport->send(limited(t.service.base_url() + "/stream"), {});
        ASSERT_TRUE(r.ok()) << r.error().describe();
        EXPECT_EQ(r->status, c.status);
        if (c.passes) {
            EXPECT_FALSE(r->body_error.has_value()) << r->body_error->describe();
            EXPECT_EQ(r->body, body);
        } else {
            ASSERT_TRUE(r->body_error.has_value());
            EXPECT_EQ(r->body_error->kind, http::ErrorKind::TooLarge);
            // A body over the limit is dropped whole, not cut down to the limit.
            EXPECT_TRUE(r->body.empty());
        }
    }
}

// The most a transport takes from the network at a time: libcurl hands over
// at most 16 KB, the WinHTTP transport reads 64 KB.
constexpr std::uint64_t ONE_READ = 64 * 1024;

// Without a length up front, the buffer a body is read into never reserves
// past the limit plus one read, a body at the limit included; one that goes
// on past it is given up at that size. A string grown by doubling reserves
// up to twice its limit (here 4 MB for 3.5 MB, 2 MB for 1.5 MB).
void streamed_body_never_reserves_past_its_limit(Conformance& t) {
    // Large enough that doubling growth would overshoot bound plus ONE_READ, so a reservation that
    // ignored the limit would show.
    constexpr std::uint64_t limit = 3'500'000;
    constexpr std::uint64_t error_limit = 1'500'000;
    auto transport = t.make();
    ASSERT_TRUE(transport);
    struct Case {
        int status;
        std::uint64_t size;
        bool passes;
    };
    for (const Case c :
         {Case{200, limit, true}, Case{200, limit + 1, false}, Case{200, 3 * limit, false},
          Case{500, error_limit, true}, Case{500, 3 * error_limit, false}}) {
        // A 200 is held to limit and a 500 to error_limit.
        const std::uint64_t bound = c.status == 200 ? limit : error_limit;
        SCOPED_TRACE(std::to_string(c.status) + " streaming " + std::to_string(c.size));
        ScriptedReply reply = ScriptedReply::chunked(c.status, std::string(c.size, 'x'));
        // Chunks of ONE_READ bytes, the most either transport takes at a time.
        reply.chunk_size = ONE_READ;
        t.service.set_reply("GET", "/stream", reply);
        http::Request request = Conformance::get(t.service.base_url() + "/stream");
        request.body_limit = limit;
        request.error_body_limit = error_limit;
        auto r = transport->send(request, {});
        ASSERT_TRUE(r.ok()) << r.error().describe();
        // Holds in every case; for a 200 the bound is 3,500,000 + 65,536 = 3,565,536 bytes.
        EXPECT_LE(r->body_reserved, bound + ONE_READ);
        if (c.passes) {
            EXPECT_FALSE(r->body_error.has_value()) << r->body_error->describe();
            EXPECT_EQ(r->body.size(), c.size);
            EXPECT_LE(r->body.capacity(), bound + ONE_READ);
            // The reservation reported must be at least as big as the finished body.
            EXPECT_GE(r->body_reserved, c.size);
        } else {
            ASSERT_TRUE(r->body_error.has_value());
            EXPECT_EQ(r->body_error->kind, http::ErrorKind::TooLarge);
            // It held what it read until the read that went past the limit.
            EXPECT_GE(r->body_reserved, bound - ONE_READ);
        }
    }
}

// A body cut short is never taken as complete: fewer bytes than announced,
// or a chunked body without its last chunk.
void cut_short_body_is_body_error(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // The complete case appends the missing final character, Z.
    const std::string zpl = "^XA^FO50,50^FDtruncated-chunked^FS^X";
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"chunked, complete", ScriptedReply::chunked(200, zpl + "Z"), true},
        {"chunked, no last chunk", ScriptedReply::chunked(200, zpl, false), false},
        {"chunked in small chunks, no last chunk",
         [&] {
             ScriptedReply r = ScriptedReply::chunked(200, zpl, false);
             // Five-byte chunks spread the body over many chunk headers before the end goes
             // missing.
             r.chunk_size = 5;
             return r;
         }(),
         false},
        {"length announced, fewer bytes", ScriptedReply::cut_body(200, zpl, zpl.size() + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.service.set_reply("GET", "/label", c.reply);
        auto r = transport->send(Conformance::get(t.service.base_url() + "/label"), {});
        ASSERT_TRUE(r.ok()) << r.error().describe();
        EXPECT_EQ(r->status, 200);
        if (c.complete) {
            EXPECT_FALSE(r->body_error.has_value()) << r->body_error->describe();
            EXPECT_EQ(r->body, zpl + "Z");
        } else {
            ASSERT_TRUE(r->body_error.has_value()) << "taken as complete: " << r->body;
            EXPECT_EQ(r->body_error->kind, http::ErrorKind::Body);
        }
    }
}

void connect_failure_is_send_error(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    std::string closed;
    {
        // Destroyed at the end of this block, which leaves a URL whose port no longer listens.
        FakeService gone;
        closed = gone.base_url();
    }
    auto r = transport->send(Conformance::get(closed + "/nothing?q=1"), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::ErrorKind::Send);
    // The error text carries the full URL, query included.
    EXPECT_EQ(r.error().describe(), "error sending request for url (" + closed + "/nothing?q=1)");
}

// Bytes that are no HTTP reply fail the request like a broken connection.
void non_http_reply_is_send_error(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // A status that is not three digits, an unknown HTTP version, and no status line at all.
    for (const char* reply :
         {"HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok",
          "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok", "plain text, no status line\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        // The one-argument server sends the whole reply at once and closes the connection after
        // it.
        RawTcpServer server(reply);
        ASSERT_TRUE(server.ok());
        const std::string url = server.base_url() + "/companion/agent/jobs.json?wait=5";
        auto r = transport->send(Conformance::get(url), {});
        ASSERT_FALSE(r.ok()) << r->status;
        EXPECT_EQ(r.error().kind, http::ErrorKind::Send);
        EXPECT_EQ(r.error().describe(), "error sending request for url (" + url + ")");
    }
}

// A 401 answers from its headers; a body that never comes is not waited for.
void unauthorized_reply_skips_its_body(Conformance& t) {
    // A 401 whose body starts but is held back. The send must return on the headers alone, with no
    // body error and an empty body.
    t.service.set_reply("GET", "/companion/agent/jobs.json",
                        ScriptedReply::stall_body(401, R"({"error":"no)", 100));
    auto transport = t.make();
    ASSERT_TRUE(transport);
    auto r =
        transport->send(Conformance::get(t.service.base_url() + "/companion/agent/jobs.json"), {});
    // Released before the assertions, so an early return from a failed ASSERT does not leave the
    // reply stalled.
    t.service.release_stalls();
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 401);
    EXPECT_FALSE(r->body_error.has_value());
    // Even the part of the body that did arrive is not kept.
    EXPECT_EQ(r->body, "");
}

void stop_token_cancels_stalled_request(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    t.service.set_reply("GET", "/poll", ScriptedReply::stall());
    std::stop_source source;
    // send runs on another thread because it blocks until it is cancelled.
    auto pending = std::async(std::launch::async, [&] {
        return transport->send(Conformance::get(t.service.base_url() + "/poll"),
                               source.get_token());
    });
    // Stop is requested only after the request has reached the server, so it is a request already
    // in flight that gets cancelled.
    ASSERT_TRUE(t.service.wait_for_requests("/poll", 1));
    source.request_stop();
    // The server never answers: a request that ends at all was cancelled
    // (how fast is scripts/bench's business, not a test's).
    ASSERT_EQ(pending.wait_for(60s), std::future_status::ready) << "a stopped request kept running";
    auto r = pending.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::ErrorKind::Cancelled);
}

void stopped_before_start_does_not_send(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    std::stop_source source;
    // The stop is requested before send is called.
    source.request_stop();
    // /never has no scripted reply; only the error kind is checked.
    auto r = transport->send(Conformance::get(t.service.base_url() + "/never"), source.get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::ErrorKind::Cancelled);
}

void reuses_connection(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    t.service.serve("/a", "first", "text/plain");
    t.service.serve("/b", "second", "text/plain");
    ASSERT_TRUE(transport->send(Conformance::get(t.service.base_url() + "/a"), {}).ok());
    ASSERT_TRUE(transport->send(Conformance::get(t.service.base_url() + "/b"), {}).ok());
    auto all = t.service.requests();
    ASSERT_EQ(all.size(), 2u);
    // The same client port on both requests means one TCP connection carried them both.
    EXPECT_EQ(all[0].remote_port, all[1].remote_port)
        << "the second request opened a new connection";
}

void carries_requests_at_once(Conformance& t) {
    auto transport = t.make();
    ASSERT_TRUE(transport);
    // Each reply waits until all four requests have arrived: carried one
    // after another, the second would never reach the server.
    ScriptedReply held = ScriptedReply::raw(200, "done");
    held.mode = ScriptedReply::Mode::Stall;
    t.service.set_reply("GET", "/together", held);
    std::vector<std::future<bool>> all;
    for (int i = 0; i < 4; ++i) {
        // Four threads share one transport, so it must accept sends made at the same time.
        all.push_back(std::async(std::launch::async, [&] {
            auto r = transport->send(Conformance::get(t.service.base_url() + "/together"), {});
            return r.ok() && r->body == "done";
        }));
    }
    // Waits up to 60 s for all four to arrive; false means the requests were carried one after
    // another.
    const bool together = t.service.wait_for_requests("/together", 4, 60s);
    if (!together)
        t.service.stop();  // ends the held replies, so the test ends
    t.service.release_stalls();
    // Each send succeeds exactly when all four arrived together; otherwise stop() made it fail.
    for (auto& f : all)
        EXPECT_EQ(f.get(), together);
    EXPECT_TRUE(together) << "requests were carried one after another";
}

void upper_case_http_proxy_is_used(Conformance& t) {
    FakeService proxy;
    const std::string target = t.service.base_url() + "/doc?x=1";
    // A proxy is sent the absolute URL, so the reply is keyed on the target's full URL without its
    // query.
    proxy.set_reply("GET", t.service.base_url() + "/doc", ScriptedReply::raw(200, "from proxy"));
    // Variables are set before make and restored when clean goes out of scope.
    CleanProxyEnv clean;
    // The proxy goes by another host name than the target, as a real one
    // does: WinHTTP under Wine takes a proxy on the target's own host name
    // (another port) for no proxy and sends it a relative target.
    clean.env.set("HTTP_PROXY", "http://localhost:" + std::to_string(proxy.port()));
    auto transport = t.make();
    ASSERT_TRUE(transport);
    auto r = transport->send(Conformance::get(target), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "from proxy");
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The request through the proxy carries the absolute URL, query included.
    EXPECT_EQ(seen[0].target, target);
    // The target service itself must see nothing.
    EXPECT_TRUE(t.service.requests().empty());
}

void no_proxy_excludes_loopback(Conformance& t) {
    FakeService proxy;
    t.service.serve("/doc", "direct", "text/plain");
    CleanProxyEnv clean;
    clean.env.set("HTTP_PROXY", proxy.base_url());
    // The loopback address is the second entry, so entries after the first must be honoured too.
    clean.env.set("NO_PROXY", "example.invalid,127.0.0.1");
    auto transport = t.make();
    ASSERT_TRUE(transport);
    auto r = transport->send(Conformance::get(t.service.base_url() + "/doc"), {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "direct");
    // The proxy must not be asked for anything.
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace

// Each case becomes one test named suite.name. The factory is copied into every fixture, so it
// must stay callable for as long as the tests can run.
void register_transport_conformance_tests(const std::string& suite, TransportFactory factory) {
    const std::vector<std::pair<const char*, void (*)(Conformance&)>> cases = {
        {"SendsUserAgentAcceptAndNoCompression", sends_agent_settings},
        {"PassesStatusHeadersAndBodyThrough", passes_reply_through},
        {"SendsMethodHeadersAndBodyByteExact", sends_method_headers_and_body},
        {"FollowsTenRedirects", follows_ten_redirects},
        {"RefusesElevenRedirects", refuses_eleven_redirects},
        {"KeepsSensitiveHeaderOnSameOrigin", keeps_sensitive_header_on_same_origin},
        {"DropsSensitiveHeaderOnOtherPort", drops_sensitive_header_on_other_port},
        {"TotalTimeLimitFailsSend", total_time_limit_fails_send},
        {"ConnectTimeLimitFailsSend", connect_time_limit_fails_send},
        {"TotalTimeLimitAfterStatusIsBodyError", total_time_limit_after_status_is_body_error},
        {"CutBodyIsBodyError", cut_body_is_body_error},
        {"DripEndsAtTheTotalLimit", drip_ends_at_total_limit},
        {"DeclaredLengthOverLimitFailsBeforeTheBody", declared_length_over_limit_fails_before_body},
        {"StreamedBodyOverLimitIsAbandoned", streamed_body_over_limit_is_abandoned},
        {"StreamedBodyNeverReservesPastItsLimit", streamed_body_never_reserves_past_its_limit},
        {"CutShortBodyIsBodyError", cut_short_body_is_body_error},
        {"ConnectFailureIsSendErrorWithUrl", connect_failure_is_send_error},
        {"NonHttpReplyIsSendErrorWithUrl", non_http_reply_is_send_error},
        {"UnauthorizedReplySkipsItsBody", unauthorized_reply_skips_its_body},
        {"StopTokenCancelsAStalledRequest", stop_token_cancels_stalled_request},
        {"StoppedBeforeStartDoesNotSend", stopped_before_start_does_not_send},
        {"ReusesConnection", reuses_connection},
        {"CarriesRequestsAtOnce", carries_requests_at_once},
        {"UpperCaseHttpProxyIsUsed", upper_case_http_proxy_is_used},
        {"NoProxyExcludesLoopback", no_proxy_excludes_loopback},
    };
    // body is bound again in the lambda's capture because a structured binding cannot be captured
    // by name before C++20.
    for (const auto& [name, body] : cases) {
        ::testing::RegisterTest(suite.c_str(), name, nullptr, nullptr, __FILE__, __LINE__,
                                // GoogleTest takes ownership of the fixture it is handed.
                                [factory, body = body]() -> ::testing::Test* {
                                    return new Conformance(factory, body);
                                });
    }
}

}  // namespace bfp::test
