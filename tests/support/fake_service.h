#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/strict_json.h"

namespace bfp::test {

// One request as it arrived, header names as sent.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query, exactly as on the request line
    std::string path;    // without the query, percent-escapes kept
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remote_addr;
    int remote_port = 0;        // tells connections apart
    bool other_origin = false;  // arrived at other_base_url()

    // The first value of a header, by case-insensitive name.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// A reply a test scripts for an endpoint.
struct ScriptedReply {
    enum class Mode {
        Normal,   // status, headers, body
        Stall,    // no reply until release_stalls() or stop
        CutBody,  // status and headers announcing announced_length, then body, then the connection
                  // closes
        StallBody,   // like CutBody, but holds the connection open until released, then closes
        Drip,        // status and Content-Length, then the body one byte every drip_interval
        Chunked,     // the body in chunks of chunk_size, then the last (zero-length) chunk
        CutChunked,  // like Chunked, but the connection closes before the last chunk
    };

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the reply starts
    Mode mode = Mode::Normal;
    std::size_t announced_length = 0;            // CutBody / StallBody
    std::chrono::milliseconds drip_interval{0};  // Drip
    std::size_t chunk_size = 4096;               // Chunked / CutChunked

    static ScriptedReply json(int status, std::string body);
    // Any bytes as the body, whatever they are (HTML, broken JSON, binary).
    static ScriptedReply raw(int status, std::string body, std::string content_type = "text/plain");
    static ScriptedReply redirect(int status, std::string location);
    static ScriptedReply stall();
    static ScriptedReply cut_body(int status, std::string partial, std::size_t announced_length);
    static ScriptedReply stall_body(int status, std::string partial, std::size_t announced_length);
    // A reply that gives its status and headers, then closes the connection before any body byte.
    static ScriptedReply drop(int status = 200);
    static ScriptedReply drip(int status, std::string body, std::chrono::milliseconds interval);
    // Transfer-Encoding: chunked; complete false leaves out the last chunk.
    static ScriptedReply chunked(int status, std::string body, bool complete = true);
};

// A server certificate and its private key, PEM files.
struct TlsCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

struct RecordedAck {
    std::string segment;  // the id segment of the path as sent
    std::string job_id;   // the segment with percent-escapes decoded
    std::string body;
};

// The Bramblefield service for tests: a real HTTP server on 127.0.0.1 (a
// random free port), plus a second server on another port for addresses of
// another origin. Built-in endpoints: the jobs long poll, acknowledgements and
// the printer report; documents and any further endpoint are added by the
// test, which also makes it the tests' server of anything else (a release
// server, over https). Every request is recorded. Thread-safe; stopping never
// waits for a stalled reply.
class FakeService {
  public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    FakeService();
    // Both origins over https with this certificate (native builds only: the
    // cross build's cpp-httplib lacks TLS).
    explicit FakeService(const TlsCertificate& tls);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Ends both servers; open replies are released. Called by the destructor.
    void stop();

    std::string base_url() const;        // "http://127.0.0.1:{port}" (or "https://…")
    std::string other_base_url() const;  // the second origin
    int port() const;
    int other_port() const;

    // When set, "/companion/" requests without "authorization: Bearer {token}" get 401.
    void expect_token(std::optional<std::string> token);

    // Jobs long poll ("GET /companion/agent/jobs.json?wait=N"): answers at
    // once with every queued job, else waits up to min(wait, poll_wait_cap)
    // for a job, release_polls() or stop, then answers with what is queued.
    void queue_job(json::Value job);
    void release_polls();
    void set_poll_wait_cap(std::chrono::milliseconds cap);

    // The "default_printer" of the printer report reply (null when none).
    void set_default_printer(std::optional<std::string> printer);

    // Serves bytes at a path of the main origin (GET), or of the second one;
    // the latter returns the document's absolute address.
    void serve(std::string path, std::string bytes, std::string content_type = "application/pdf");
    std::string serve_elsewhere(std::string path, std::string bytes,
                                std::string content_type = "application/pdf");

    // Scripted replies for "METHOD path" (path without query) on the main
    // origin, used before the built-in behaviour: push_reply answers one
    // request each, in order; set_reply answers every request until cleared.
    void push_reply(std::string method, std::string path, ScriptedReply reply);
    void set_reply(std::string method, std::string path, std::optional<ScriptedReply> reply);
    // A handler for an endpoint of its own (main origin), below scripted replies.
    void route(std::string method, std::string path, Handler handler);
    // The same on the second origin.
    void route_elsewhere(std::string method, std::string path, Handler handler);
    // A handler for every path the regular expression matches whole (main
    // origin), below the routes of one path; the first added that matches answers.
    void route_matching(std::string method, std::string pattern, Handler handler);

    // Lets every stalled reply go on.
    void release_stalls();

    // Long runs keep no record of requests (so memory stays flat); on by default.
    void keep_requests(bool keep);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    std::vector<RecordedAck> acks() const;
    // Called as each acknowledgement arrives (under the service's lock: keep it short).
    void on_ack(std::function<void(const RecordedAck&)> hook);
    std::vector<json::Value> reports() const;  // the printer report bodies
    // Waits until at least n requests to path (any origin) arrived; false on timeout.
    bool wait_for_requests(std::string_view path, std::size_t n,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    struct Server;

    // The reply, and the release a stalled one waits for: counted from when
    // the request was recorded, so a release right after wait_for_requests
    // saw it is never missed.
    struct Handled {
        ScriptedReply reply;
        std::uint64_t stall_generation;
    };
    struct PatternRoute {
        std::string method;
        std::function<bool(std::string_view)> matches;  // keeps <regex> out of this header
        Handler handler;
    };
    Handled handle(const RecordedRequest& request, bool other_origin);
    std::optional<ScriptedReply> builtin(const RecordedRequest& request);
    ScriptedReply poll(const RecordedRequest& request);
    // Waits for d unless stop comes first; false when stopping.
    bool pause(std::chrono::milliseconds d);
    void hold_until_released(std::uint64_t generation);

    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool keep_requests_ = true;
    std::uint64_t stall_generation_ = 0;
    std::uint64_t poll_generation_ = 0;
    std::optional<std::string> token_;
    std::vector<json::Value> queued_jobs_;
    std::chrono::milliseconds poll_cap_{std::chrono::seconds(5)};
    std::optional<std::string> default_printer_;
    std::map<std::string, std::deque<ScriptedReply>> pushed_;
    std::map<std::string, ScriptedReply> fixed_;
    std::map<std::string, Handler> routes_;
    std::vector<PatternRoute> pattern_routes_;
    std::map<std::string, Handler> other_routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<RecordedAck> acks_;
    std::function<void(const RecordedAck&)> on_ack_;
    std::vector<json::Value> reports_;

    std::string scheme_ = "http";
    std::unique_ptr<Server> main_;
    std::unique_ptr<Server> other_;
};

// Percent-decodes a path segment ("%2F" → "/").
std::string percent_decode(std::string_view s);

}  // namespace bfp::test
