/*
 * Runs two loopback cpp-httplib servers, a main origin and a second one, and passes every request
 * to FakeService::handle, which picks a reply under one mutex. The chosen ScriptedReply's mode
 * then decides how the server thread writes it: whole, stalled, cut short, dripped or chunked. One
 * condition variable, changed_, wakes long polls, stalls, pauses and request waiters. Releases of
 * stalls and polls are generation counters: bumping one frees every reply waiting at that moment.
 * stop sets stopping_ so that no such wait outlives the servers.
 */
#include "support/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/http_transport.h"
#include "support/raw_socket.h"

namespace bfp::test {
namespace {

// cpp-httplib adds these to the request's headers; they never came over the wire.
bool pseudo_header(const std::string& name) {
    // Filtering these keeps header() and header_count() to wire headers only.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// One map key per method and path, e.g. "GET /companion/agent/jobs.json". The query is never part
// of it because callers pass the path without it.
std::string key(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
}

// An acknowledgement path is "/companion/agent/jobs/<segment>/ack.json".
constexpr std::string_view ACK_PREFIX = "/companion/agent/jobs/";
constexpr std::string_view ACK_SUFFIX = "/ack.json";

}  // namespace

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a complete "%XX" with two hex digits is decoded; "i + 2 < size" checks both digits
        // exist. Example: "a%2Fb" becomes "a/b", while "%2" or "%zz" is copied unchanged. A '+' is
        // left as it is.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            // Example: "%2F" gives 2 * 16 + 15 = 47, the code of '/'.
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The first matching header wins; duplicates are counted by header_count instead.
    for (const auto& [n, v] : headers) {
        if (http::same_name(n, name))
            return v;
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto& h) { return http::same_name(h.first, name); }));
}

// Keeps the default content type, "application/json".
ScriptedReply ScriptedReply::json(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedReply ScriptedReply::raw(int status, std::string body, std::string content_type) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// No body; the client is expected to follow the Location header.
ScriptedReply ScriptedReply::redirect(int status, std::string location) {
    ScriptedReply r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

ScriptedReply ScriptedReply::stall() {
    ScriptedReply r;
    r.mode = Mode::Stall;
    return r;
}

ScriptedReply ScriptedReply::cut_body(int status, std::string partial,
                                      std::size_t announced_length) {
    // The body holds only the partial bytes, while the provider below announces announced_length
    // as Content-Length, so a longer announced length leaves the body short.
    ScriptedReply r = raw(status, std::move(partial), "application/octet-stream");
    r.mode = Mode::CutBody;
    r.announced_length = announced_length;
    return r;
}

ScriptedReply ScriptedReply::stall_body(int status, std::string partial,
                                        std::size_t announced_length) {
    ScriptedReply r = cut_body(status, std::move(partial), announced_length);
    r.mode = Mode::StallBody;
    return r;
}

// One byte is announced and none is written, so the connection closes right after the status and
// headers.
ScriptedReply ScriptedReply::drop(int status) {
    return cut_body(status, {}, 1);
}

ScriptedReply ScriptedReply::drip(int status, std::string body,
                                  std::chrono::milliseconds interval) {
    ScriptedReply r = raw(status, std::move(body), "application/octet-stream");
    r.mode = Mode::Drip;
    r.drip_interval = interval;
    return r;
}

ScriptedReply ScriptedReply::chunked(int status, std::string body, bool complete) {
    ScriptedReply r = raw(status, std::move(body), "application/octet-stream");
    r.mode = complete ? Mode::Chunked : Mode::CutChunked;
    return r;
}

// One listening cpp-httplib server and the thread that runs it.
struct FakeService::Server {
    std::unique_ptr<httplib::Server> server;
    httplib::Server& http;
    std::thread thread;
    int port = 0;

    // TLS is available only when cpp-httplib is compiled with OpenSSL support; otherwise asking
    // for it throws at construction.
    static std::unique_ptr<httplib::Server> make(const TlsCertificate* tls) {
        if (!tls)
            return std::make_unique<httplib::Server>();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        return std::make_unique<httplib::SSLServer>(tls->certificate.string().c_str(),
                                                    tls->key.string().c_str());
#else
        throw std::runtime_error("fake service: this cpp-httplib is built without TLS");
#endif
    }

    Server(FakeService& owner, bool other_origin, const TlsCertificate* tls)
        : server(make(tls)), http(*server) {
        if (!http.is_valid())
            throw std::runtime_error("fake service: cannot set up the server (its certificate?)");
        // Handlers run on this pool, and each stalled, dripping or long-polling reply holds one of
        // its 32 threads until it ends.
        http.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Short keep-alive waits let stop() return quickly.
        http.set_keep_alive_timeout(2);
        // Headers and body go out in separate writes; without this Nagle's
        // wait for the client's delayed ack adds about 40 ms to every reply.
        http.set_tcp_nodelay(true);
        // And the other way: a client that writes a request's headers and
        // body separately (Wine's WinHTTP) waits for the ACK of the headers.
        http.set_logger([](const httplib::Request& req, const httplib::Response&) {
            raw_socket::acknowledge_at_once(req.local_port, req.remote_port);
        });
        // Runs on pool threads, possibly many at once. Everything shared lives in owner and is
        // guarded by its mutex. Example: target "/a?b=1" gives path "/a"; with no '?' the find
        // returns npos and the whole target is kept.
        auto handler = [&owner, other_origin](const httplib::Request& req, httplib::Response& res) {
            RecordedRequest rec;
            rec.method = req.method;
            rec.target = req.target;
            rec.path = req.target.substr(0, req.target.find('?'));
            rec.version = req.version;
            for (const auto& [name, value] : req.headers) {
                if (!pseudo_header(name))
                    rec.headers.emplace_back(name, value);
            }
            rec.body = req.body;
            rec.remote_addr = req.remote_addr;
            rec.remote_port = req.remote_port;
            rec.other_origin = other_origin;
            // Called without any server lock. The generation comes back with the reply so a
            // stalled body waits for the release counted from when the request was recorded.
            Handled handled = owner.handle(rec, other_origin);
            const ScriptedReply& reply = handled.reply;
            const std::uint64_t generation = handled.stall_generation;
            res.status = reply.status;
            for (const auto& [name, value] : reply.headers)
                res.set_header(name, value);
            if (reply.mode == ScriptedReply::Mode::CutBody ||
                reply.mode == ScriptedReply::Mode::StallBody) {
                const bool stall = reply.mode == ScriptedReply::Mode::StallBody;
                std::string partial = reply.body;
                // cpp-httplib calls the provider with the current offset. The partial bytes go out
                // once at offset 0, an optional hold follows, and returning false aborts the
                // transfer short of announced_length.
                res.set_content_provider(
                    reply.announced_length, reply.content_type,
                    [&owner, partial, stall, generation](std::size_t offset, std::size_t,
                                                         httplib::DataSink& sink) {
                        if (offset == 0 && !partial.empty())
                            sink.write(partial.data(), partial.size());
                        if (stall)
                            owner.hold_until_released(generation);
                        return false;  // closes the connection with the body cut short
                    });
            } else if (reply.mode == ScriptedReply::Mode::Drip) {
                std::string bytes = reply.body;
                const auto interval = reply.drip_interval;
                // Each call writes the single byte at offset, waiting drip_interval before every
                // byte but the first. Example: 3 bytes at 50 ms go out at about 0, 50 and 100 ms.
                // A stop during a wait aborts the body.
                res.set_content_provider(bytes.size(), reply.content_type,
                                         [&owner, bytes, interval](std::size_t offset, std::size_t,
                                                                   httplib::DataSink& sink) {
                                             if (offset > 0 && !owner.pause(interval))
                                                 return false;
                                             return sink.write(bytes.data() + offset, 1);
                                         });
            } else if (reply.mode == ScriptedReply::Mode::Chunked ||
                       reply.mode == ScriptedReply::Mode::CutChunked) {
                std::string bytes = reply.body;
                // The chunk is at least 1, so a chunk_size of 0 cannot write empty chunks forever.
                // Example: 10000 bytes with chunk 4096 go out as 4096, 4096 and 1808.
                const std::size_t chunk = std::max<std::size_t>(1, reply.chunk_size);
                const bool complete = reply.mode == ScriptedReply::Mode::Chunked;
                res.set_chunked_content_provider(
                    reply.content_type,
                    [bytes, chunk, complete](std::size_t offset, httplib::DataSink& sink) {
                        if (offset < bytes.size())
                            return sink.write(bytes.data() + offset,
                                              std::min(chunk, bytes.size() - offset));
                        // done() sends the terminating zero-length chunk; without it, returning
                        // false drops the connection mid-stream.
                        if (complete)
                            sink.done();
                        return complete;  // false closes the connection without the last chunk
                    });
            } else {
                res.set_content(reply.body, reply.content_type.c_str());
            }
        };
        // Every path of these methods reaches the one handler, so unknown endpoints are answered
        // by handle's own 404 rather than the library's.
        http.Get(".*", handler);
        http.Post(".*", handler);
        http.Put(".*", handler);
        http.Patch(".*", handler);
        http.Delete(".*", handler);
        http.Options(".*", handler);
        // Binding before listening makes the port known when the constructor returns; only
        // loopback is bound.
        port = http.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error("fake service: cannot bind a port on 127.0.0.1");
        // listen_after_bind blocks, so it runs on the server's own thread.
        thread = std::thread([this] { http.listen_after_bind(); });
        // Waits until the server is listening, so a test's first request cannot arrive before the
        // listen starts.
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~Server() {
        stop();
    }

    // Safe to call twice: after the first join the thread is no longer joinable.
    void stop() {
        http.stop();
        if (thread.joinable())
            thread.join();
    }
};

// The flag marks the second server, whose requests use only other_routes_ and never the built-in
// endpoints.
FakeService::FakeService() {
    main_ = std::make_unique<Server>(*this, false, nullptr);
    other_ = std::make_unique<Server>(*this, true, nullptr);
}

FakeService::FakeService(const TlsCertificate& tls) : scheme_("https") {
    main_ = std::make_unique<Server>(*this, false, &tls);
    other_ = std::make_unique<Server>(*this, true, &tls);
}

FakeService::~FakeService() {
    stop();
}

// stopping_ is set and waiters woken before the servers stop. Handlers blocked in a stall, long
// poll or pause then return instead of holding pool threads during shutdown.
void FakeService::stop() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (main_)
        main_->stop();
    if (other_)
        other_->stop();
}

std::string FakeService::base_url() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(main_->port);
}
std::string FakeService::other_base_url() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(other_->port);
}
int FakeService::port() const {
    return main_->port;
}
int FakeService::other_port() const {
    return other_->port;
}

void FakeService::expect_token(std::optional<std::string> token) {
    std::lock_guard lock(m_);
    token_ = std::move(token);
}

// The notify lets a waiting long poll answer at once with the new job.
void FakeService::queue_job(json::Value job) {
    {
        std::lock_guard lock(m_);
        queued_jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

// Every poll waiting now returns, even with no jobs; a poll that starts later waits again.
void FakeService::release_polls() {
    {
        std::lock_guard lock(m_);
        ++poll_generation_;
    }
    changed_.notify_all();
}

// Bounds the client's wait parameter; 5 s by default.
void FakeService::set_poll_wait_cap(std::chrono::milliseconds cap) {
    std::lock_guard lock(m_);
    poll_cap_ = cap;
}

void FakeService::set_default_printer(std::optional<std::string> printer) {
    std::lock_guard lock(m_);
    default_printer_ = std::move(printer);
}

void FakeService::serve(std::string path, std::string bytes, std::string content_type) {
    set_reply("GET", std::move(path),
              ScriptedReply::raw(200, std::move(bytes), std::move(content_type)));
}

std::string FakeService::serve_elsewhere(std::string path, std::string bytes,
                                         std::string content_type) {
    ScriptedReply reply = ScriptedReply::raw(200, std::move(bytes), std::move(content_type));
    // The reply is captured by value, so each request gets its own copy.
    route_elsewhere("GET", path, [reply](const RecordedRequest&) { return reply; });
    return other_base_url() + path;
}

// One queue per method and path; handle takes from its front, so replies go out in the order
// pushed.
void FakeService::push_reply(std::string method, std::string path, ScriptedReply reply) {
    std::lock_guard lock(m_);
    pushed_[key(method, path)].push_back(std::move(reply));
}

void FakeService::set_reply(std::string method, std::string path,
                            std::optional<ScriptedReply> reply) {
    std::lock_guard lock(m_);
    if (reply) {
        // Replaces any earlier fixed reply for the same method and path; nullopt removes it.
        fixed_[key(method, path)] = std::move(*reply);
    } else {
        fixed_.erase(key(method, path));
    }
}

void FakeService::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(m_);
    routes_[key(method, path)] = std::move(handler);
}

void FakeService::route_matching(std::string method, std::string pattern, Handler handler) {
    // The regex is compiled once here, before the lock, so a bad pattern throws std::regex_error
    // to the caller. regex_match requires the whole path to match.
    auto matches = [re = std::regex(pattern)](std::string_view path) {
        return std::regex_match(path.begin(), path.end(), re);
    };
    std::lock_guard lock(m_);
    pattern_routes_.push_back({std::move(method), std::move(matches), std::move(handler)});
}

void FakeService::route_elsewhere(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(m_);
    other_routes_[key(method, path)] = std::move(handler);
}

void FakeService::release_stalls() {
    {
        std::lock_guard lock(m_);
        ++stall_generation_;
    }
    changed_.notify_all();
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

// Exact comparison with the recorded path: no query, percent-escapes as sent.
std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
    std::lock_guard lock(m_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path)
            out.push_back(r);
    }
    return out;
}

void FakeService::on_ack(std::function<void(const RecordedAck&)> hook) {
    std::lock_guard lock(m_);
    on_ack_ = std::move(hook);
}

// While off, requests_ stops growing, so requests(), requests_to() and wait_for_requests() see
// nothing that arrives meanwhile.
void FakeService::keep_requests(bool keep) {
    std::lock_guard lock(m_);
    keep_requests_ = keep;
}

std::vector<RecordedAck> FakeService::acks() const {
    std::lock_guard lock(m_);
    return acks_;
}

std::vector<json::Value> FakeService::reports() const {
    std::lock_guard lock(m_);
    return reports_;
}

// Counts requests from both origins, since every recorded request lands in requests_.
bool FakeService::wait_for_requests(std::string_view path, std::size_t n,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(requests_.begin(), requests_.end(),
                                 [&](const auto& r) { return r.path == path; })) >= n;
    });
}

// True when the full duration passed; false as soon as stop is seen.
bool FakeService::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return !changed_.wait_for(lock, d, [this] { return stopping_; });
}

// Returns once release_stalls moved the counter past the generation the request saw, or on stop.
void FakeService::hold_until_released(std::uint64_t generation) {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return stopping_ || stall_generation_ != generation; });
}

// On the main origin the lookup runs pushed one-shot reply, fixed reply, exact route, then the
// first matching pattern route. The second origin looks only in other_routes_.
FakeService::Handled FakeService::handle(const RecordedRequest& request, bool other_origin) {
    std::optional<ScriptedReply> reply;
    Handler handler;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_);
        if (keep_requests_)
            requests_.push_back(request);
        generation = stall_generation_;
        const std::string k = key(request.method, request.path);
        if (other_origin) {
            if (auto it = other_routes_.find(k); it != other_routes_.end())
                handler = it->second;
        } else if (auto it = pushed_.find(k); it != pushed_.end() && !it->second.empty()) {
            reply = std::move(it->second.front());
            it->second.pop_front();
        } else if (auto fixed = fixed_.find(k); fixed != fixed_.end()) {
            reply = fixed->second;
        } else if (auto route = routes_.find(k); route != routes_.end()) {
            handler = route->second;
        } else {
            for (const auto& p : pattern_routes_) {
                if (p.method == request.method && p.matches(request.path)) {
                    handler = p.handler;
                    break;
                }
            }
        }
    }
    // Wakes wait_for_requests so it sees the request just recorded.
    changed_.notify_all();
    // Handlers run outside the lock, so they may call this service's own methods (queue_job, acks)
    // without deadlocking on the non-recursive mutex.
    if (!reply && handler)
        reply = handler(request);
    // The built-in endpoints exist only on the main origin; misses on the second origin get the
    // 404 below.
    if (!reply && !other_origin)
        reply = builtin(request);
    if (!reply)
        reply = ScriptedReply::json(404, R"({"error":"not found"})");
    // The delay is cut short by stop, and the reply then goes out anyway.
    if (reply->delay.count() > 0)
        pause(reply->delay);
    // After release the reply is written as an ordinary one with its own status, headers and body.
    if (reply->mode == ScriptedReply::Mode::Stall) {
        hold_until_released(generation);
        reply->mode = ScriptedReply::Mode::Normal;
    }
    return {std::move(*reply), generation};
}

std::optional<ScriptedReply> FakeService::builtin(const RecordedRequest& request) {
    if (request.path.starts_with("/companion/")) {
        std::lock_guard lock(m_);
        // A missing header gives nullopt, which never equals the expected string, so it gets 401
        // too. Example: token "abc" requires "Bearer abc".
        if (token_ && request.header("authorization") != "Bearer " + *token_) {
            return ScriptedReply::json(401, R"({"error":"unauthorized"})");
        }
    }
    if (request.method == "GET" && request.path == "/companion/agent/jobs.json")
        return poll(request);
    if (request.method == "POST" && request.path == "/companion/agent/printers.json") {
        auto body = json::parse_strict(request.body);
        std::lock_guard lock(m_);
        // A body that is not strict JSON is still recorded, as a JSON string.
        reports_.push_back(body ? *body : json::Value(request.body));
        json::Value reply = json::Value::object();
        reply["default_printer"] =
            default_printer_ ? json::Value(*default_printer_) : json::Value(nullptr);
        return ScriptedReply::json(200, reply.dump());
    }
    // The length check rejects paths where prefix and suffix overlap. Example:
    // "/companion/agent/jobs/ack.json" has 30 characters, fewer than 22 + 9, so no negative
    // substring length is computed.
    if (request.method == "POST" && request.path.starts_with(ACK_PREFIX) &&
        request.path.ends_with(ACK_SUFFIX) &&
        request.path.size() >= ACK_PREFIX.size() + ACK_SUFFIX.size()) {
        std::string segment = request.path.substr(
            ACK_PREFIX.size(), request.path.size() - ACK_PREFIX.size() - ACK_SUFFIX.size());
        // Example: "/companion/agent/jobs/42/ack.json" gives segment "42". A segment holding '/'
        // falls through to the 404, while "a%2Fb" is kept and decoded to job id "a/b".
        if (segment.find('/') == std::string::npos) {
            std::lock_guard lock(m_);
            acks_.push_back({segment, percent_decode(segment), request.body});
            // The hook runs under the service lock; calling a locking method of this service from
            // it would deadlock.
            if (on_ack_)
                on_ack_(acks_.back());
            changed_.notify_all();
            return ScriptedReply::json(200, R"({"ok":true})");
        }
    }
    return std::nullopt;
}

ScriptedReply FakeService::poll(const RecordedRequest& request) {
    std::chrono::milliseconds wait{0};
    // stoll reads the leading digits and stops at '&'. Example: "?wait=25" gives 25 s, then capped
    // to poll_cap_ (5 s by default). A non-numeric or out-of-range value makes stoll throw, and
    // the wait becomes 0.
    if (std::size_t q = request.target.find("wait="); q != std::string::npos) {
        try {
            wait = std::chrono::seconds(std::stoll(request.target.substr(q + 5)));
        } catch (...) {
            wait = std::chrono::milliseconds(0);
        }
    }
    std::unique_lock lock(m_);
    wait = std::min(wait, poll_cap_);
    const std::uint64_t generation = poll_generation_;
    // The predicate is checked before waiting, so queued jobs are answered at once.
    changed_.wait_for(lock, wait, [&] {
        return stopping_ || !queued_jobs_.empty() || poll_generation_ != generation;
    });
    json::Value body = json::Value::object();
    body["jobs"] = json::Value::array();
    // All queued jobs go to this one reply; a concurrent poll answered afterwards gets an empty
    // list.
    for (auto& job : queued_jobs_)
        body["jobs"].push_back(std::move(job));
    queued_jobs_.clear();
    return ScriptedReply::json(200, body.dump());
}

}  // namespace bfp::test
