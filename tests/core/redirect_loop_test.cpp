/*
 * Tests follow_redirects, which sends a request through a HopSender and, while the reply is a
 * redirect it may follow, rewrites the request for the target and sends it on. ScriptedHops' sent
 * list lets each test inspect the request of every hop. The helpers build a redirect carrying a
 * Location header and a 200 reply with a body. They also build settings with a 10 second total
 * timeout and at most 10 redirects, and a POST with a bearer token, a JSON body and custom body
 * limits.
 */
#include "api/redirect_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bfp::http {
namespace {

// Answers each hop with the next scripted reply and keeps what it was sent.
class ScriptedHops final : public HopSender {
  public:
    explicit ScriptedHops(std::vector<Response> replies) : replies_(std::move(replies)) {}

    // Also checks that each request's url text matches the parsed Url it is sent to; once the
    // script runs out, every further hop fails with a Send error.
    Result<Response, Error> send_hop(const Request& request, const Url& url, const std::stop_token&,
                                     std::chrono::steady_clock::time_point) override {
        EXPECT_EQ(request.url, url.text());
        sent.push_back(request);
        if (sent.size() > replies_.size())
            return make_err(Error{ErrorKind::Send, request.url, "no reply scripted"});
        // sent has already grown, so the nth hop gets replies_[n - 1].
        return replies_[sent.size() - 1];
    }

    std::vector<Request> sent;

  private:
    std::vector<Response> replies_;
};

Response moved(std::uint16_t status, std::string location) {
    Response r;
    r.status = status;
    r.headers = {{"Location", std::move(location), false}};
    return r;
}

Response ok(std::string body) {
    Response r;
    r.status = 200;
    r.body = std::move(body);
    return r;
}

ClientSettings settings() {
    ClientSettings s;
    s.total_timeout = std::chrono::seconds(10);
    s.max_redirects = 10;
    return s;
}

Request post_with_token(std::string url) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = {{"authorization", "Bearer s3cret", true},
                 {"content-type", "application/json", false}};
    r.body = "{}";
    r.body_limit = 1234;
    r.error_body_limit = 56;
    return r;
}

// Each hop gets the request as the one before it was rewritten: the token
// only on its origin, a 303 as a GET without body, the body limits kept.
TEST(FollowRedirects, RewritesTheRequestForEachHop) {
    ScriptedHops hops({moved(307, "/b"), moved(303, "https://cdn.example/c"), ok("done")});
    auto r = follow_redirects(post_with_token("https://app.example/a"), settings(), hops, {});
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "done");
    // The result carries the URL of the last hop, not the one first requested.
    EXPECT_EQ(r->url, "https://cdn.example/c");
    ASSERT_EQ(hops.sent.size(), 3u);
    EXPECT_EQ(hops.sent[1].url, "https://app.example/b");
    EXPECT_EQ(hops.sent[1].method, "POST");
    EXPECT_EQ(hops.sent[1].body, "{}");
    EXPECT_TRUE(has_header(hops.sent[1].headers, "Authorization"));
    EXPECT_EQ(hops.sent[2].method, "GET");
    EXPECT_FALSE(hops.sent[2].body);
    EXPECT_FALSE(has_header(hops.sent[2].headers, "authorization"));
    EXPECT_FALSE(has_header(hops.sent[2].headers, "content-type"));
    // The body limits survive every rewrite unchanged.
    for (const Request& sent : hops.sent) {
        EXPECT_EQ(sent.body_limit, 1234u);
        EXPECT_EQ(sent.error_body_limit, 56u);
    }
}

TEST(FollowRedirects, RefusesWhatTheRulesRefuse) {
    struct Case {
        const char* name;
        std::vector<Response> replies;
        std::size_t hops;
    };
    // With a limit of ten, ten redirects are followed and the eleventh reply is refused, so 11
    // requests go out.
    std::vector<Response> eleven(11, moved(302, "/again"));
    const Case cases[] = {
        {"https to http elsewhere", {moved(302, "http://app.example/doc.pdf")}, 1},
        {"another scheme", {moved(301, "file:///C:/windows/win.ini")}, 1},
        {"eleven redirects", eleven, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHops hops(c.replies);
        Request get;
        get.url = "https://app.example/start";
        auto r = follow_redirects(get, settings(), hops, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
        // The message names the last URL that was sent, not the refused target.
        EXPECT_EQ(r.error().describe(),
                  "error following redirect for url (" + hops.sent.back().url + ")");
        EXPECT_EQ(hops.sent.size(), c.hops);
    }
}

// Only a redirect that was read whole and names a target is followed.
TEST(FollowRedirects, EndsAtAReplyThatIsNoRedirectToFollow) {
    Response cut = moved(302, "/next");
    cut.body_error = Error{ErrorKind::Body, "http://127.0.0.1/start", "cut"};
    Response nowhere;
    nowhere.status = 302;
    // Each reply comes back as the result, still under the start URL, after a single hop.
    for (const Response& reply : {cut, nowhere, ok("here")}) {
        ScriptedHops hops({reply});
        Request get;
        get.url = "http://127.0.0.1/start";
        auto r = follow_redirects(get, settings(), hops, {});
        ASSERT_TRUE(r.ok()) << r.error().describe();
        EXPECT_EQ(r->status, reply.status);
        EXPECT_EQ(r->url, "http://127.0.0.1/start");
        EXPECT_EQ(hops.sent.size(), 1u);
    }
}

TEST(FollowRedirects, SendsNothingWhenStoppedOrNotAnAddress) {
    ScriptedHops hops({ok("never")});
    std::stop_source stop;
    stop.request_stop();
    Request get;
    get.url = "http://127.0.0.1/start";
    // A stop requested before the call ends it with Cancelled before the first hop.
    auto stopped = follow_redirects(get, settings(), hops, stop.get_token());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);

    // An ftp URL fails as a builder error before anything is sent; sent stays empty across both
    // calls.
    get.url = "ftp://127.0.0.1/file";
    auto refused = follow_redirects(get, settings(), hops, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().describe(), "builder error");
    EXPECT_TRUE(hops.sent.empty());
}

}  // namespace
}  // namespace bfp::http
