// The HTTP transport of the Linux build, over libcurl's multi interface so a
// stop can wake a transfer that is waiting on the network.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "api/body_buffer.h"
#include "api/http_transport.h"
#include "api/http_url.h"
#include "api/redirect_loop.h"

namespace bfp::http {
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using unique_easy = std::unique_ptr<CURL, EasyDeleter>;
using unique_multi = std::unique_ptr<CURLM, MultiDeleter>;
using unique_slist = std::unique_ptr<curl_slist, SlistDeleter>;

using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_IDLE_SLOTS = 8;
constexpr long IDLE_CONNECTION_SECS = 90;
// The wait when libcurl has no timer running; every transfer here has a total
// time limit, so this is only a bound, never a pace.
constexpr long IDLE_WAIT_MS = 60 * 60 * 1000;

// A transfer handle with its own connection cache (the multi handle's). One
// request uses a slot at a time; returning it keeps its connections for reuse.
struct Slot {
    unique_multi multi;
    unique_easy easy;
};

// The proxy settings of the environment, read once when the transport is made.
struct ProxyEnv {
    std::string http;
    std::string https;
    std::string all;
    std::string no_proxy;

    const std::string& for_scheme(const std::string& scheme) const {
        const std::string& specific = scheme == "https" ? https : http;
        return specific.empty() ? all : specific;
    }
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string env_either(const char* lower, const char* upper) {
    std::string v = env(lower);
    return v.empty() ? env(upper) : v;
}

ProxyEnv read_proxy_env() {
    ProxyEnv p;
    // libcurl itself ignores upper-case HTTP_PROXY; the agent takes both.
    p.http = env_either("http_proxy", "HTTP_PROXY");
    p.https = env_either("https_proxy", "HTTPS_PROXY");
    p.all = env_either("all_proxy", "ALL_PROXY");
    p.no_proxy = env_either("no_proxy", "NO_PROXY");
    return p;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What one hop of an exchange received.
struct Received {
    const Request* request = nullptr;
    std::uint16_t status = 0;
    std::vector<Header> headers;
    bool headers_done = false;
    // Made at the first body byte, when the status (and so the limit) is known.
    std::optional<BodyBuffer> body;
    bool connected = false;  // libcurl is about to send the request
    // Set when the body went past this limit (or declared it would).
    std::optional<std::uint64_t> over_limit;
    bool out_of_memory = false;

    std::uint64_t limit() const { return body_limit_for(*request, status); }
};

int on_connected(void* user, char*, char*, int, int) noexcept {
    static_cast<Received*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* r = static_cast<Received*>(user);
    std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            // A new status line: an informational reply or a proxy's answer came before.
            r->headers.clear();
            r->headers_done = false;
            r->status = 0;
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos && line.size() >= sp + 4) {
                std::uint16_t code = 0;
                for (char c : line.substr(sp + 1, 3))
                    code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
                r->status = code;
            }
        } else if (trim(line).empty()) {
            if (r->status >= 200)
                r->headers_done = true;
            // Ends the transfer before any body byte (see Transport).
            if (r->status == UNAUTHORIZED_STATUS)
                return 0;
            // A body announced over its limit is never read.
            const auto declared = declared_length(r->headers);
            if (r->headers_done && declared && *declared > r->limit() &&
                reply_has_body(r->request->method, r->status)) {
                r->over_limit = r->limit();
                return 0;
            }
        } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            r->headers.push_back({std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))), false});
        }
    } catch (...) {
        return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* r = static_cast<Received*>(user);
    const std::size_t n = size * count;
    if (!r->body)
        r->body.emplace(r->limit());
    switch (r->body->add(std::string_view(data, n))) {
        case BodyBuffer::Added::Kept:
            return n;
        case BodyBuffer::Added::OverLimit:
            r->over_limit = r->limit();
            return 0;
        case BodyBuffer::Added::OutOfMemory:
            r->out_of_memory = true;
            return 0;
    }
    return 0;
}

class CurlTransport final : public Transport {
  public:
    explicit CurlTransport(ClientSettings settings)
        : settings_(std::move(settings)), proxies_(read_proxy_env()) {}

    Result<Response, Error> send(const Request& request, std::stop_token stop) override;

  private:
    class Hops;
    // The outcome of one hop: done (the transfer finished or failed after the
    // status arrived), or an error before any reply.
    enum class HopEnd { Done, BodyFailed, Failed, ConnectTimedOut, Cancelled };

    std::unique_ptr<Slot> take_slot();
    void give_back(std::unique_ptr<Slot> slot);
    Result<Response, Error> send_hop(Slot& slot, const Request& request, const Url& url,
                                     const std::stop_token& stop, Clock::time_point deadline);
    HopEnd run(Slot& slot, const std::stop_token& stop, const Received& received,
               Clock::time_point connect_deadline, CURLcode& code);

    ClientSettings settings_;
    ProxyEnv proxies_;
    std::mutex m_;
    std::vector<std::unique_ptr<Slot>> idle_;
};

// The hops of one exchange, all on one slot and so on its connections; the
// slot goes back to the pool when the exchange ends, however it ends.
class CurlTransport::Hops final : public HopSender {
  public:
    explicit Hops(CurlTransport& transport) : transport_(transport) {}
    ~Hops() override {
        if (slot_)
            transport_.give_back(std::move(slot_));
    }
    Hops(const Hops&) = delete;
    Hops& operator=(const Hops&) = delete;

    Result<Response, Error> send_hop(const Request& request, const Url& url,
                                     const std::stop_token& stop,
                                     Clock::time_point deadline) override {
        if (!slot_)
            slot_ = transport_.take_slot();
        if (!slot_)
            return make_err(
                Error{ErrorKind::Send, request.url, "curl handle could not be created"});
        return transport_.send_hop(*slot_, request, url, stop, deadline);
    }

  private:
    CurlTransport& transport_;
    std::unique_ptr<Slot> slot_;
};

Result<Response, Error> CurlTransport::send(const Request& request, std::stop_token stop) {
    Hops hops(*this);
    return follow_redirects(request, settings_, hops, stop);
}

std::unique_ptr<Slot> CurlTransport::take_slot() {
    {
        std::lock_guard lock(m_);
        if (!idle_.empty()) {
            auto slot = std::move(idle_.back());
            idle_.pop_back();
            return slot;
        }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi.reset(curl_multi_init());
    slot->easy.reset(curl_easy_init());
    if (!slot->multi || !slot->easy)
        return nullptr;
    return slot;
}

void CurlTransport::give_back(std::unique_ptr<Slot> slot) {
    curl_easy_reset(slot->easy.get());
    std::lock_guard lock(m_);
    if (idle_.size() < MAX_IDLE_SLOTS)
        idle_.push_back(std::move(slot));
}

CurlTransport::HopEnd CurlTransport::run(Slot& slot, const std::stop_token& stop,
                                         const Received& received,
                                         Clock::time_point connect_deadline, CURLcode& code) {
    CURLM* multi = slot.multi.get();
    CURL* easy = slot.easy.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        return HopEnd::Failed;
    }
    HopEnd end = HopEnd::Failed;
    code = CURLE_OK;
    {
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            if (stop.stop_requested()) {
                end = HopEnd::Cancelled;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                code = CURLE_FAILED_INIT;
                while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                        code = msg->data.result;
                }
                end = HopEnd::Done;
                break;
            }
            // Sleeps until a socket is ready, libcurl's next timer (its own
            // time limits) or the stop's wake-up: no periodic wake-ups while
            // a long poll waits.
            long timer_ms = -1;
            curl_multi_timeout(multi, &timer_ms);
            long wait_ms = timer_ms < 0 ? IDLE_WAIT_MS : std::min<long>(timer_ms, IDLE_WAIT_MS);
            if (!received.connected) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      connect_deadline - Clock::now())
                                      .count();
                if (left <= 0) {
                    end = HopEnd::ConnectTimedOut;
                    break;
                }
                wait_ms = std::min<long>(wait_ms, static_cast<long>(left));
            }
            if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr) !=
                CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    // Removing a handle mid-transfer closes its connection, so an abandoned
    // reply never reaches the next request.
    curl_multi_remove_handle(multi, easy);
    return end;
}

Result<Response, Error> CurlTransport::send_hop(Slot& slot, const Request& request, const Url& url,
                                                const std::stop_token& stop,
                                                Clock::time_point deadline) {
    const std::string& address = request.url;
    // The loop checked that time is left; a limit of 0 would be none at all.
    const auto remaining = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    CURL* easy = slot.easy.get();
    curl_easy_reset(easy);
    Received received;
    received.request = &request;
    char errbuf[CURL_ERROR_SIZE] = {};

    unique_slist list;
    auto add = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            list.release();
            list.reset(next);
        }
    };
    if (!has_header(request.headers, "accept"))
        add("accept: */*");
    for (const Header& h : request.headers)
        add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    // libcurl would otherwise add a form content type and a 100-continue handshake.
    if (request.body && !has_header(request.headers, "content-type"))
        add("Content-Type:");
    add("Expect:");

    const std::string& proxy = proxies_.for_scheme(url.scheme);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    if (settings_.ca_file)
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, IDLE_CONNECTION_SECS);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    // The connect limit is kept here, not by libcurl: libcurl 7.88 arms
    // its connect timer for every request, a reused connection too, and
    // so would wake a waiting long poll once. Connected means libcurl is
    // about to send (name lookup, TCP, proxy tunnel and TLS done).
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &received);
    // An empty proxy turns off libcurl's own reading of the environment,
    // which skips the upper-case HTTP_PROXY.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    const std::string& method = request.method;
    if (const auto& body = request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = CURLE_OK;
    const HopEnd end = run(slot, stop, received, Clock::now() + settings_.connect_timeout, code);
    std::string detail = curl_easy_strerror(code);
    if (errbuf[0])
        detail += std::string(": ") + errbuf;
    if (end == HopEnd::Cancelled)
        return make_err(Error{ErrorKind::Cancelled, address, "cancelled"});
    if (end == HopEnd::ConnectTimedOut)
        return make_err(Error{ErrorKind::Send, address, "connect time limit reached"});
    if (end == HopEnd::Failed)
        return make_err(Error{ErrorKind::Send, address, detail});
    // The loop read the address, so a protocol complaint from libcurl
    // (HTTP/0.9, an unknown version) is about the reply, not the request.
    if (code != CURLE_OK && !received.headers_done) {
        if (code == CURLE_URL_MALFORMAT)
            return make_err(Error{ErrorKind::Builder, std::nullopt, detail});
        return make_err(Error{ErrorKind::Send, address, detail});
    }

    Response response;
    response.status = received.status;
    response.headers = std::move(received.headers);
    if (received.body) {
        response.body_reserved = received.body->peak_capacity();
        response.body = received.body->take();
    }
    // A 401's transfer was ended at its headers on purpose (see Transport).
    if (response.status == UNAUTHORIZED_STATUS)
        return response;
    if (received.over_limit) {
        response.body_error = too_large(address, *received.over_limit);
    } else if (code != CURLE_OK) {
        response.body_error =
            Error{ErrorKind::Body, address, received.out_of_memory ? "out of memory" : detail};
    }
    return response;
}

// libcurl's global set-up belongs at program start, before other threads:
// done lazily, it ran on whichever task first sent a request, and a process
// ending meanwhile had OpenSSL's exit clean-up pull its state from under it.
// Never cleaned up, like the rest of the state a running task may touch.
const CURLcode curl_init_code = curl_global_init(CURL_GLOBAL_DEFAULT);

}  // namespace

Result<std::unique_ptr<Transport>, Error> make_transport(const ClientSettings& settings) {
    if (curl_init_code != CURLE_OK)
        return make_err(
            Error{ErrorKind::Builder, std::nullopt, curl_easy_strerror(curl_init_code)});
    return std::unique_ptr<Transport>(std::make_unique<CurlTransport>(settings));
}

}  // namespace bfp::http
