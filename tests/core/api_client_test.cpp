/*
 * Tests for the API client. They cover error texts, address joining and base checks, the bearer
 * request's rules, how replies map to ApiError, and the ack path's encoding. Through FakeService
 * they also check the requests actually sent and how each reply or failure comes back. The wire
 * fixture gives each test its own service and a client whose base ends with a slash. The service
 * records each request's method, target, headers and body for the asserts.
 */
#include "api/api_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_service.h"

namespace bfp {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::ScriptedReply;

// A token in the bfd_ form, which most wire tests tell the fake service to expect.
constexpr const char* TOKEN = "bfd_secret-token";

// Fails the test if create refuses the base or token, then unwraps the client. Empty and all-slash
// bases still create.
ApiClient client_for(const std::string& base, std::string token = TOKEN) {
    auto c = ApiClient::create(base, std::move(token));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

// A server error displays its message alone, even when that message is empty. The status stays in
// the value for comparison.
TEST(ApiError, DisplayTexts) {
    EXPECT_EQ(ApiError::network("builder error").display(), "network error: builder error");
    EXPECT_EQ(ApiError::unauthorized().display(),
              "device token rejected \xE2\x80\x94 pairing revoked?");
    EXPECT_EQ(ApiError::server(500, "boom").display(), "boom");
    EXPECT_EQ(ApiError::server(422, "").display(), "");
    EXPECT_EQ(ApiError::invalid_response("unexpected token format").display(),
              "invalid server response: unexpected token format");
}

// describe names the kind and adds the address in parentheses only when one is known. The detail
// text never appears in it.
TEST(HttpError, DescribeAddsTheAddressWhereKnown) {
    using http::Error;
    using http::ErrorKind;
    EXPECT_EQ((Error{ErrorKind::Builder, std::nullopt, "x"}).describe(), "builder error");
    EXPECT_EQ((Error{ErrorKind::Send, "https://a/b?c=1", "x"}).describe(),
              "error sending request for url (https://a/b?c=1)");
    EXPECT_EQ((Error{ErrorKind::Redirect, "https://a/", ""}).describe(),
              "error following redirect for url (https://a/)");
    EXPECT_EQ((Error{ErrorKind::Body, std::nullopt, ""}).describe(),
              "request or response body error");
    EXPECT_EQ((Error{ErrorKind::Decode, std::nullopt, "detail"}).describe(),
              "error decoding response body");
}

TEST(JoinUrl, Rules) {
    struct Case {
        const char* base;
        const char* path;
        const char* joined;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://b.example", "/companion/device.json",
              "https://b.example/companion/device.json"},
             {"https://b.example/", "/companion/device.json",
              "https://b.example/companion/device.json"},
             {"https://b.example///", "/x", "https://b.example/x"},
             {"https://b.example", "companion/x", "https://b.example/companion/x"},
             {"https://b.example/", "companion/x", "https://b.example/companion/x"},
             {"https://b.example", "", "https://b.example/"},
             {"https://b.example", "https://cdn.example/doc.pdf", "https://cdn.example/doc.pdf"},
             {"https://b.example", "http://cdn.example/doc.pdf", "http://cdn.example/doc.pdf"},
             {"https://b.example", "HTTPS://cdn.example/doc.pdf",
              "https://b.example/HTTPS://cdn.example/doc.pdf"},
             {"", "/x", "/x"},
         }) {
        EXPECT_EQ(join_url(c.base, c.path), c.joined) << c.base << " + " << c.path;
    }
}

// create trims every trailing slash, so a base made only of slashes becomes empty; the next test
// shows how requests then fail.
TEST(ApiClientCreate, RemovesEveryTrailingSlash) {
    EXPECT_EQ(client_for("https://b.example///").base(), "https://b.example");
    EXPECT_EQ(client_for("https://b.example").base(), "https://b.example");
    EXPECT_EQ(client_for("https://b.example/api/").base(), "https://b.example/api");
    EXPECT_EQ(client_for("///").base(), "");
    EXPECT_EQ(client_for("").base(), "");
}

// The empty base is caught when each request is built, not by create, and it surfaces as a network
// builder error.
TEST(ApiClientRequests, AnEmptyBaseFailsEveryRequestAsBuilderError) {
    ApiClient c = client_for("///");
    auto poll = c.poll_jobs(5, {});
    ASSERT_FALSE(poll.ok());
    EXPECT_EQ(poll.error().display(), "network error: builder error");
    auto ack = ack_job(c, "abc", false, std::nullopt, std::nullopt);
    ASSERT_FALSE(ack.ok());
    EXPECT_EQ(ack.error().display(), "network error: builder error");
}

// An address is invalid without an http or https scheme, a host, a valid host text, or a port of
// at most 65535. In the token, CR, LF, DEL, NUL and other control bytes make the request invalid.
// Tab and bytes above 0x7f are allowed and go unchanged into a single authorization header marked
// sensitive.
TEST(BearerRequest, AddressAndHeaderRules) {
    EXPECT_FALSE(bearer_request("GET", "https://b.example/x", "t").invalid);
    for (const char* url : {"/x", "b.example/x", "https:///x", "ftp://b.example/x",
                            "https://b ad/x", "https://b.example:99999/x", "https://:80/x", ""}) {
        EXPECT_TRUE(bearer_request("GET", url, "t").invalid) << url;
    }
    for (std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"),
                              std::string("a\0b", 3), std::string("\x01")}) {
        EXPECT_TRUE(bearer_request("GET", "https://b.example/x", token).invalid);
    }
    auto ok = bearer_request("POST", "https://b.example/x", "a\tb\xc3\xa9");
    EXPECT_FALSE(ok.invalid);
    ASSERT_EQ(ok.headers.size(), 1u);
    EXPECT_EQ(ok.headers[0].name, "authorization");
    EXPECT_EQ(ok.headers[0].value, "Bearer a\tb\xc3\xa9");
    EXPECT_TRUE(ok.headers[0].sensitive);
}

// A bare response with only a status and a body, for the status and error-mapping tests.
http::Response reply(std::uint16_t status, std::string body) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Only statuses 200 to 299 pass. Any other status becomes a server error whose message is the
// body's error string, or "HTTP" followed by the status when there is none, as 304 and 199 show.
TEST(CheckStatus, PassesOnly2xx) {
    for (std::uint16_t s : {200, 201, 204, 299})
        EXPECT_TRUE(check_status(reply(s, "x")).ok()) << s;
    auto not_modified = check_status(reply(304, ""));
    ASSERT_FALSE(not_modified.ok());
    EXPECT_EQ(not_modified.error(), ApiError::server(304, "HTTP 304"));
    EXPECT_EQ(check_status(reply(304, R"({"error":"stale"})")).error(),
              ApiError::server(304, "stale"));
    EXPECT_EQ(check_status(reply(199, "")).error(), ApiError::server(199, "HTTP 199"));
}

TEST(ErrorFromResponse, Table) {
    struct Case {
        std::uint16_t status;
        const char* body;
        ApiError expected;
    };
    // A 401 is unauthorized whatever the body holds. For other statuses, the message is the body's
    // error field only when the body is one strict JSON object with a single string error. A null,
    // a number, another key, HTML, an array, a repeated error key or trailing text each give
    // "HTTP" and the status. Surrounding blanks and unknown keys, even ones holding huge numbers
    // or repeated inner keys, do not matter.
    for (const Case& c : std::initializer_list<Case>{
             {401, R"({"error":"revoked"})", ApiError::unauthorized()},
             {401, "", ApiError::unauthorized()},
             {500, R"({"error":"boom","code":7})", ApiError::server(500, "boom")},
             {500, R"({"error":null})", ApiError::server(500, "HTTP 500")},
             {500, R"({"error":3})", ApiError::server(500, "HTTP 500")},
             {500, R"({"message":"x"})", ApiError::server(500, "HTTP 500")},
             {500, "<html><body>Oops</body></html>", ApiError::server(500, "HTTP 500")},
             {500, "", ApiError::server(500, "HTTP 500")},
             {500, R"(["boom"])", ApiError::server(500, "HTTP 500")},
             {500, R"({"error":"a","error":"b"})", ApiError::server(500, "HTTP 500")},
             {500, R"({"error":"boom","trace":1e400})", ApiError::server(500, "boom")},
             {500, R"({"error":"boom","meta":{"k":1,"k":2}})", ApiError::server(500, "boom")},
             {500, R"({"error":"a"} trailing)", ApiError::server(500, "HTTP 500")},
             {500, " {\"error\":\"spaced\"} \r\n", ApiError::server(500, "spaced")},
             {422, R"({"error":""})", ApiError::server(422, "")},
             {404, R"({"error":"no such job"})", ApiError::server(404, "no such job")},
         }) {
        EXPECT_EQ(error_from_response(reply(c.status, c.body)), c.expected)
            << c.status << " " << c.body;
    }
    // A body that ended in an error is not read for a message, even when the bytes received so far
    // hold a valid one.
    http::Response cut = reply(500, R"({"error":"boom"})");
    cut.body_error = http::Error{http::ErrorKind::Body, "http://x/", "cut"};
    EXPECT_EQ(error_from_response(cut), ApiError::server(500, "HTTP 500"));
}

TEST(UrlIsOnApiBase, Table) {
    struct Case {
        const char* base;
        const char* url;
        bool on_base;
    };
    // Relative paths count as on the base, and so does a text with an uppercase scheme, matching
    // join_url's reading of it as a path. An absolute address counts only with the same scheme,
    // host and port. A longer host, a port, a user part or a different scheme fails, and an empty
    // base matches no absolute address.
    for (const Case& c : std::initializer_list<Case>{
             {"https://b.example", "/d/1.pdf", true},
             {"https://b.example", "d/1.pdf", true},
             {"https://b.example", "HTTPS://evil.example/x", true},
             {"https://b.example", "https://b.example", true},
             {"https://b.example", "https://b.example/d/1.pdf", true},
             {"https://b.example", "https://b.example?x=1", true},
             {"https://b.example/", "https://b.example/d", true},
             {"https://b.example//", "https://b.example", true},
             {"https://b.example", "https://b.example.evil.example/d", false},
             {"https://b.example", "https://b.examplex/d", false},
             {"https://b.example", "https://b.example:8443/d", false},
             {"https://b.example", "https://b.example@evil.example/d", false},
             {"https://b.example", "http://b.example/d", false},
             {"https://b.example", "https://cdn.example/d", false},
             {"", "https://cdn.example/d", false},
         }) {
        EXPECT_EQ(url_is_on_api_base(c.base, c.url), c.on_base) << c.base << " / " << c.url;
    }
}

TEST(AckPath, EncodesOnlyWhatWouldChangeTheAddress) {
    struct Case {
        const char* id;
        const char* segment;
    };
    // Percent-encoding is applied to '/', '?', '#', '%', blanks, controls, DEL, brackets, quotes
    // and the other characters outside the path set, and to bytes above 0x7f. Sub-delimiters, ':'
    // and '@' stay as they are. An id of exactly '.' or '..' is fully encoded so that it is not
    // read as a dot segment, while '...' stays unchanged.
    for (const Case& c : std::initializer_list<Case>{
             {"abc", "abc"},
             {"A-z_0.9~", "A-z_0.9~"},
             {"acc-x:colon", "acc-x:colon"},
             {"a@b!$&'()*+,;=c", "a@b!$&'()*+,;=c"},
             {"a/b?c#d%e f", "a%2Fb%3Fc%23d%25e%20f"},
             {"[x]\"<>\\^`{|}", "%5Bx%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
             {"tab\there\x7f", "tab%09here%7F"},
             {".", "%2E"},
             {"..", "%2E%2E"},
             {"...", "..."},
             {"\xc3\xa9", "%C3%A9"},
         }) {
        EXPECT_EQ(ack_path(c.id), std::string("/companion/agent/jobs/") + c.segment + "/ack.json")
            << c.id;
    }
}

// Requests on the wire, through the fake service.
class ApiClientWire : public ::testing::Test {
  protected:
    // Each test gets its own fake service. The client's base ends with a slash, so every wire test
    // also checks that create trims it.
    FakeService service;
    ApiClient client = client_for(service.base_url() + "/");

    void expect_agent_headers(const test::RecordedRequest& r) {
        EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + TOKEN);
        EXPECT_EQ(r.header("user-agent"), "bramblefield-print-agent/0.1.1");
        EXPECT_EQ(r.header("accept"), "*/*");
        EXPECT_EQ(r.header_count("accept-encoding"), 0u);
        EXPECT_EQ(r.version, "HTTP/1.1");
    }
};

// A long poll is a GET with the wait as a query and an empty body, and the queued job comes back
// decoded.
TEST_F(ApiClientWire, PollJobsRequestAndReply) {
    service.expect_token(TOKEN);
    service.queue_job(
        {{"id", "j1"}, {"type", "label"}, {"format", "pdf"}, {"url", "/d/1.pdf"}, {"copies", 2}});
    auto r = client.poll_jobs(25, {});
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ(r->jobs.size(), 1u);
    EXPECT_EQ(r->jobs[0].id, "j1");
    EXPECT_EQ(r->jobs[0].copies, 2u);
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/companion/agent/jobs.json?wait=25");
    EXPECT_EQ(seen[0].body, "");
    expect_agent_headers(seen[0]);
}

// Any body that does not decode into a poll reply displays as a decoding error, without the
// address a send error carries. The cases are a fractional copies count, a repeated or null jobs
// key, trailing text and HTML.
TEST_F(ApiClientWire, PollDecodeFailureIsNetworkErrorWithoutAddress) {
    for (const char* body :
         {R"({"jobs":[{"id":"a","type":"t","format":"pdf","url":"/d","copies":2.5}]})",
          R"({"jobs":[],"jobs":[]})", R"({"jobs":null})", R"({"jobs":[]} junk)", "<html>"}) {
        service.push_reply("GET", "/companion/agent/jobs.json", ScriptedReply::raw(200, body));
        auto r = client.poll_jobs(5, {});
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_EQ(r.error().display(), "network error: error decoding response body") << body;
    }
}

// Past the bounds of what a reply may decode to, a reply fails like any that
// does not decode: a poll with the decoding error, an error body with the
// status alone.
TEST_F(ApiClientWire, AReplyPastTheDecodeBoundsFailsLikeMalformedJson) {
    // One reply nests eight million arrays deep, and the other holds five million objects in one
    // array. Each lies past a bound of the decoder.
    const std::string deep =
        R"({"jobs":[],"x":)" + std::string(8'000'000, '[') + std::string(8'000'000, ']') + "}";
    const std::string objects = [] {
        std::string text = R"({"jobs":[],"x":[{})";
        for (int i = 1; i < 5'000'000; ++i)
            text += ",{}";
        return text + "]}";
    }();
    for (const std::string* body : {&deep, &objects}) {
        service.push_reply("GET", "/companion/agent/jobs.json", ScriptedReply::raw(200, *body));
        auto r = client.poll_jobs(5, {});
        ASSERT_FALSE(r.ok()) << body->size();
        EXPECT_EQ(r.error().display(), "network error: error decoding response body");
    }
    // An error body past the depth bound loses its message too: the status stays, and the message
    // falls back to HTTP 503 even though error is a string.
    service.push_reply(
        "GET", "/companion/agent/jobs.json",
        ScriptedReply::json(503, R"({"error":"maintenance","x":)" + std::string(100, '[') +
                                     std::string(100, ']') + "}"));
    auto r = client.poll_jobs(5, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ApiError::server(503, "HTTP 503"));
}

// Telling the service to expect another token makes it reject this client's token, which gives
// unauthorized. A pushed 503 keeps its error text, and a body the service cuts short displays as a
// body error with more text after it.
TEST_F(ApiClientWire, PollStatusFailures) {
    service.expect_token("another");
    auto unauthorized = client.poll_jobs(5, {});
    ASSERT_FALSE(unauthorized.ok());
    EXPECT_EQ(unauthorized.error(), ApiError::unauthorized());
    service.push_reply("GET", "/companion/agent/jobs.json",
                       ScriptedReply::json(503, R"({"error":"maintenance"})"));
    EXPECT_EQ(client.poll_jobs(5, {}).error(), ApiError::server(503, "maintenance"));
    service.push_reply("GET", "/companion/agent/jobs.json",
                       ScriptedReply::cut_body(200, R"({"jobs")", 50));
    EXPECT_TRUE(client.poll_jobs(5, {}).error().display().starts_with(
        "network error: request or response body error"));
}

// The inner block ends the service's life, so nothing serves its address any more. The send error
// names the full address, including the wait query.
TEST_F(ApiClientWire, PollWithoutServerNamesTheAddress) {
    std::string base;
    {
        FakeService gone;
        base = gone.base_url();
    }
    auto r = client_for(base).poll_jobs(7, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "network error: error sending request for url (" + base +
                                       "/companion/agent/jobs.json?wait=7)");
}

// The service may hold the poll for up to 30 seconds. Once it has seen the request, a stop request
// must end the poll within a second, and the result is an error.
TEST_F(ApiClientWire, LongPollEndsPromptlyWhenStopped) {
    service.set_poll_wait_cap(30s);
    std::stop_source stop;
    auto pending =
        std::async(std::launch::async, [&] { return client.poll_jobs(25, stop.get_token()); });
    ASSERT_TRUE(service.wait_for_requests("/companion/agent/jobs.json", 1));
    stop.request_stop();
    ASSERT_EQ(pending.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(pending.get().ok());
}

// With a client built with a limit of 1, a stalled reply fails as a send error that names the
// address.
TEST_F(ApiClientWire, TotalTimeLimitIsNetworkError) {
    auto http = build_http_client(1);
    ASSERT_TRUE(http.ok());
    service.set_reply("GET", "/slow", ScriptedReply::stall());
    auto r = send_request(**http, bearer_request("GET", service.base_url() + "/slow", TOKEN));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "network error: error sending request for url (" + service.base_url() + "/slow)");
}

// The printers body is compact JSON with the keys of each object sorted. A missing driver is
// written as null, platform and version fields are added, and non-ASCII stays raw UTF-8. The
// reply's default printer is read back.
TEST_F(ApiClientWire, ReportPrintersBodyByteExact) {
    service.expect_token(TOKEN);
    service.set_default_printer("Zebra ZD420");
    std::vector<PrinterInfo> printers = {{"Zebra ZD420", "ZDesigner ZD420-203dpi ZPL", true},
                                         {"Office \"A\" \xc3\xa9", std::nullopt, false}};
    auto r = client.report_printers(printers, "front-desk");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->default_printer, "Zebra ZD420");
    auto seen = service.requests_to("/companion/agent/printers.json");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/companion/agent/printers.json");
    EXPECT_EQ(
        seen[0].body,
        "{\"hostname\":\"front-desk\",\"platform\":\"windows\",\"printers\":["
        "{\"driver\":\"ZDesigner ZD420-203dpi ZPL\",\"is_default\":true,\"name\":\"Zebra ZD420\"},"
        "{\"driver\":null,\"is_default\":false,\"name\":\"Office \\\"A\\\" \xc3\xa9\"}],"
        "\"version\":\"0.1.1\"}");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    expect_agent_headers(seen[0]);

    // With no default set on the service, the reply gives no default printer, and an empty list is
    // sent as [].
    service.set_default_printer(std::nullopt);
    auto none = client.report_printers({}, "h");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->default_printer.has_value());
    EXPECT_EQ(service.requests_to("/companion/agent/printers.json").back().body,
              R"({"hostname":"h","platform":"windows","printers":[],"version":"0.1.1"})");
}

// The reply may be an object holding default_printer or a one-item array. Unknown keys are
// ignored, a missing key gives no default, a repeated key fails decoding, and 401 still maps to
// unauthorized.
TEST_F(ApiClientWire, ReportReplyDecoding) {
    const std::string path = "/companion/agent/printers.json";
    service.push_reply("POST", path, ScriptedReply::json(200, R"({"default_printer":"A","x":{}})"));
    EXPECT_EQ(client.report_printers({}, "h")->default_printer, "A");
    service.push_reply("POST", path, ScriptedReply::json(200, R"(["B"])"));
    EXPECT_EQ(client.report_printers({}, "h")->default_printer, "B");
    service.push_reply("POST", path, ScriptedReply::json(200, R"({})"));
    EXPECT_FALSE(client.report_printers({}, "h")->default_printer.has_value());
    service.push_reply(
        "POST", path, ScriptedReply::json(200, R"({"default_printer":"A","default_printer":"B"})"));
    EXPECT_EQ(client.report_printers({}, "h").error().display(),
              "network error: error decoding response body");
    service.push_reply("POST", path, ScriptedReply::json(401, R"({"error":"gone"})"));
    EXPECT_EQ(client.report_printers({}, "h").error(), ApiError::unauthorized());
}

// create accepts a token with a line feed, but every request built from it is refused before
// sending, so the service sees no request at all.
TEST_F(ApiClientWire, TokenWithLineFeedFailsEveryRequestAsBuilderError) {
    auto c = ApiClient::create(service.base_url(), "bfd_a\nb");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->poll_jobs(5, {}).error().display(), "network error: builder error");
    EXPECT_EQ(c->report_printers({}, "h").error().display(), "network error: builder error");
    EXPECT_EQ(c->download("/d").error().display(), "network error: builder error");
    EXPECT_EQ(ack_job(*c, "j", false, std::nullopt, std::nullopt).error().display(),
              "network error: builder error");
    EXPECT_TRUE(service.requests().empty());
}

// Tab and non-ASCII bytes pass the header check and reach the service byte for byte.
TEST_F(ApiClientWire, TokenWithTabAndNonAsciiIsSentUnchanged) {
    const std::string token = "bfd_\tx\xc3\xa9";
    ApiClient c = client_for(service.base_url(), token);
    ASSERT_TRUE(c.poll_jobs(0, {}).ok());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer " + token);
}

// An ack posts JSON with error, error_code and status in sorted key order. Success writes null for
// both error fields and status printed; failure writes status error with the given texts.
TEST_F(ApiClientWire, AckRequestsOnTheWire) {
    service.expect_token(TOKEN);
    ASSERT_TRUE(ack_job(client, "abc", false, std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(
        ack_job(client, "j2", true, "unsupported job format: PDF", "unsupported_format").ok());
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/companion/agent/jobs/abc/ack.json");
    EXPECT_EQ(seen[0].body, R"({"error":null,"error_code":null,"status":"printed"})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    expect_agent_headers(seen[0]);
    EXPECT_EQ(
        seen[1].body,
        R"({"error":"unsupported job format: PDF","error_code":"unsupported_format","status":"error"})");
    ASSERT_EQ(service.acks().size(), 2u);
    EXPECT_EQ(service.acks()[1].job_id, "j2");
}

// ack_path encodes ids that hold slashes, dot segments, query or fragment marks, percent signs or
// blanks. Each one therefore reaches its own ack endpoint, the service reads back the original id,
// and none reaches the printers endpoint.
TEST_F(ApiClientWire, AckOfAnOddIdStaysOnItsOwnEndpoint) {
    for (std::string id :
         {"a/b", "../../printers.json", "x?wait=1", "x#y", "50%", "with blank", ".."}) {
        ASSERT_TRUE(ack_job(client, id, false, std::nullopt, std::nullopt).ok()) << id;
        EXPECT_EQ(service.acks().back().job_id, id);
    }
    EXPECT_EQ(service.acks().size(), 7u);
    EXPECT_TRUE(service.requests_to("/companion/agent/printers.json").empty());
}

// Ack errors map like any other reply: 401 gives unauthorized, a JSON error string is kept, and an
// HTML body falls back to "HTTP" and the status.
TEST_F(ApiClientWire, AckFailures) {
    service.push_reply("POST", "/companion/agent/jobs/j/ack.json",
                       ScriptedReply::json(401, R"({"error":"x"})"));
    EXPECT_EQ(ack_job(client, "j", false, std::nullopt, std::nullopt).error(),
              ApiError::unauthorized());
    service.push_reply("POST", "/companion/agent/jobs/j/ack.json",
                       ScriptedReply::json(409, R"({"error":"late"})"));
    EXPECT_EQ(ack_job(client, "j", false, std::nullopt, std::nullopt).error(),
              ApiError::server(409, "late"));
    service.push_reply("POST", "/companion/agent/jobs/j/ack.json",
                       ScriptedReply::raw(502, "<h1>Bad gateway</h1>"));
    EXPECT_EQ(ack_job(client, "j", false, std::nullopt, std::nullopt).error(),
              ApiError::server(502, "HTTP 502"));
}

// The document holds a NUL and a 0xFF byte, so it must come back as raw bytes. Relative and
// on-base addresses get the bearer token; an address on another origin gets none, but it still
// gets the user agent.
TEST_F(ApiClientWire, DownloadSendsTheTokenOnlyToItsServer) {
    const std::string pdf("%PDF-1.4\n\x00\xff binary", 19);
    service.serve("/docs/1.pdf", pdf);
    const std::string elsewhere = service.serve_elsewhere("/cdn/2.pdf", pdf);

    auto relative = client.download("/docs/1.pdf");
    ASSERT_TRUE(relative.ok()) << relative.error().display();
    EXPECT_EQ(*relative, pdf);
    auto absolute_on_base = client.download(service.base_url() + "/docs/1.pdf");
    ASSERT_TRUE(absolute_on_base.ok());
    auto other = client.download(elsewhere);
    ASSERT_TRUE(other.ok()) << other.error().display();
    EXPECT_EQ(*other, pdf);

    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_EQ(seen[1].header("authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_TRUE(seen[2].other_origin);
    EXPECT_EQ(seen[2].header_count("authorization"), 0u);
    EXPECT_EQ(seen[2].header("user-agent"), "bramblefield-print-agent/0.1.1");
}

// A redirect from the base to another origin is followed, and the request to the new origin
// carries no authorization header.
TEST_F(ApiClientWire, DownloadRedirectedOffOriginLosesTheToken) {
    const std::string elsewhere = service.serve_elsewhere("/cdn/doc.pdf", "doc");
    service.set_reply("GET", "/docs/moved.pdf", ScriptedReply::redirect(302, elsewhere));
    auto r = client.download("/docs/moved.pdf");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, "doc");
    auto seen = service.requests_to("/cdn/doc.pdf");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header_count("authorization"), 0u);
}

// Download errors display like other server errors: "HTTP 404" for a non-JSON body, unauthorized
// for a 401, and a body error for a cut body.
TEST_F(ApiClientWire, DownloadFailures) {
    service.set_reply("GET", "/missing.pdf",
                      ScriptedReply::raw(404, "<html>Not Found</html>", "text/html"));
    EXPECT_EQ(client.download("/missing.pdf").error().display(), "HTTP 404");
    service.set_reply("GET", "/private.pdf", ScriptedReply::json(401, "{}"));
    EXPECT_EQ(client.download("/private.pdf").error().display(),
              "device token rejected \xE2\x80\x94 pairing revoked?");
    service.set_reply("GET", "/cut.pdf", ScriptedReply::cut_body(200, "%PDF", 100));
    EXPECT_TRUE(client.download("/cut.pdf")
                    .error()
                    .display()
                    .starts_with("network error: request or response body error"));
}

}  // namespace
}  // namespace bfp
