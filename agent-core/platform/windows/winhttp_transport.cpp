// The HTTP transport of the Windows build, over WinHTTP in asynchronous mode.
//
// Every WinHTTP call of an exchange is made by the sending thread, which then
// waits for the status callback, the stop signal or its own deadline. A stop
// closes the request handle and returns at once. Closing aborts the request
// on Windows; under Wine it does not (the pending operation ends only when
// the server answers), so everything the request may still touch lives in an
// Exchange that keeps itself alive until WinHTTP reports the handle closed.
// https://learn.microsoft.com/windows/win32/api/winhttp/nf-winhttp-winhttpclosehandle
//
// WinHTTP's own redirect handling is off: it would send the device token to
// any host a redirect names. The shared loop (api/redirect_loop.h) follows
// redirects instead, one send_hop a request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/body_buffer.h"
#include "api/http_transport.h"
#include "api/http_url.h"
#include "api/redirect_loop.h"
#include "platform/windows/proxy_rules.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace bfp::http {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetCloser {
    void operator()(void* h) const noexcept { WinHttpCloseHandle(h); }
};
using unique_internet = std::unique_ptr<void, InternetCloser>;

constexpr DWORD READ_CHUNK = 64 * 1024;

// WinHTTP takes header text as UTF-16 and puts each unit on the wire as one
// ISO-8859-1 byte, so a byte is passed as the unit of the same value and
// reaches the wire unchanged. Wine instead encodes the text as UTF-8; there a
// valid UTF-8 value is passed decoded, which gives the same bytes.
// https://learn.microsoft.com/windows/win32/api/wininet/nf-wininet-httpaddrequestheadersa
bool running_under_wine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::wstring header_text(std::string_view bytes) {
    if (running_under_wine()) {
        if (auto decoded = win::widen_strict(bytes))
            return *decoded;
    }
    std::wstring out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string latin1_narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

// A name and value WinHTTP can carry without making further header lines.
bool header_is_sendable(const Header& h) {
    if (h.name.empty())
        return false;
    for (char c : h.name) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == ':' || c == 0x7F)
            return false;
    }
    return valid_header_value(h.value);
}

std::string describe_winhttp(DWORD code) {
    std::string text = win::system_message(code, GetModuleHandleW(L"winhttp.dll"));
    if (text.empty())
        text = win::system_message(code);
    return "WinHTTP error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

// One request handle and what it needs while WinHTTP works on it.
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    enum class Wait { Completed, Failed, Stopped, TimedOut };

    Exchange(std::shared_ptr<void> session, unique_internet connect)
        : session_(std::move(session)), connect_(std::move(connect)) {}
    ~Exchange() { close(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Takes the request handle and registers the status callback. From here
    // on the exchange holds itself until the handle-closing notification.
    // Returns the Win32 error of a failed step, 0 on success.
    DWORD attach(unique_internet request) {
        request_ = request.release();
        const auto previous = WinHttpSetStatusCallback(request_, &Exchange::on_status,
                                                       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                                           WINHTTP_CALLBACK_FLAG_HANDLES |
                                                           WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE,
                                                       0);
        if (previous == WINHTTP_INVALID_STATUS_CALLBACK)
            return GetLastError();
        self_ = shared_from_this();
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
        if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            const DWORD code = GetLastError();
            self_.reset();
            return code;
        }
        return 0;
    }

    HINTERNET handle() const { return request_; }
    DWORD_PTR context() { return reinterpret_cast<DWORD_PTR>(this); }

    // Before each asynchronous call: its completion may arrive before the
    // call returns, on this thread or another.
    void arm() {
        std::lock_guard lock(m_);
        pending_ = true;
        failed_ = false;
        error_ = 0;
        bytes_ = 0;
    }

    Wait wait(Clock::time_point deadline, DWORD& error, DWORD& bytes) {
        std::unique_lock lock(m_);
        const bool woke = cv_.wait_until(lock, deadline, [this] { return !pending_ || stopped_; });
        if (stopped_)
            return Wait::Stopped;
        if (!woke)
            return Wait::TimedOut;
        error = error_;
        bytes = bytes_;
        return failed_ ? Wait::Failed : Wait::Completed;
    }

    void stop() {
        std::lock_guard lock(m_);
        stopped_ = true;
        cv_.notify_all();
    }

    // Whether a receive found the connection closed by the server.
    bool server_closed() {
        std::lock_guard lock(m_);
        return server_closed_;
    }

    // Only the sending thread closes, and it makes no call on the handle
    // afterwards. The handle-closing notification may come from inside.
    void close() {
        if (HINTERNET h = std::exchange(request_, nullptr))
            WinHttpCloseHandle(h);
    }

    std::string body;  // stays put while WinHTTP sends it
    std::vector<char> buffer = std::vector<char>(READ_CHUNK);

  private:
    static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                   DWORD length) noexcept {
        auto* self = reinterpret_cast<Exchange*>(context);
        if (!self)
            return;
        try {
            switch (status) {
                case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                    self->complete(false, 0, 0);
                    break;
                case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                    self->complete(false, 0, length);
                    break;
                case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                    self->complete(false, 0, *static_cast<DWORD*>(info));
                    break;
                case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                    self->complete(true, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
                    break;
                case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
                    if (info && length >= sizeof(DWORD) && *static_cast<DWORD*>(info) == 0)
                        self->closed_by_server();
                    break;
                case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
                    self->closing();
                    break;
                default:
                    break;
            }
        } catch (...) {
            // Nothing may leave a WinHTTP callback.
        }
    }

    void complete(bool failed, DWORD error, DWORD bytes) {
        std::lock_guard lock(m_);
        pending_ = false;
        failed_ = failed;
        error_ = error;
        bytes_ = bytes;
        cv_.notify_all();
    }

    void closed_by_server() {
        std::lock_guard lock(m_);
        server_closed_ = true;
    }

    // The last notification of the handle. The final release may close the
    // connection and session handles, which is left to a pool thread rather
    // than done inside WinHTTP's callback.
    void closing() {
        auto holder = std::make_unique<std::shared_ptr<Exchange>>();
        {
            std::lock_guard lock(m_);
            *holder = std::move(self_);
        }
        if (TrySubmitThreadpoolCallback(&Exchange::release_later, holder.get(), nullptr))
            holder.release();
    }

    static void CALLBACK release_later(PTP_CALLBACK_INSTANCE, void* holder) noexcept {
        std::unique_ptr<std::shared_ptr<Exchange>> owned(
            static_cast<std::shared_ptr<Exchange>*>(holder));
    }

    std::shared_ptr<void> session_;
    unique_internet connect_;
    HINTERNET request_ = nullptr;
    std::shared_ptr<Exchange> self_;

    std::mutex m_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool failed_ = false;
    bool stopped_ = false;
    bool server_closed_ = false;
    DWORD error_ = 0;
    DWORD bytes_ = 0;
};

// The wait for one asynchronous step; none when it completed. A failure is
// of the given kind: Send before the status arrived, Body after.
std::optional<Error> wait_step(Exchange& ex, Clock::time_point deadline, ErrorKind kind,
                               const std::string& address, DWORD& bytes) {
    DWORD error = 0;
    switch (ex.wait(deadline, error, bytes)) {
        case Exchange::Wait::Completed:
            return std::nullopt;
        case Exchange::Wait::Failed:
            return Error{kind, address, describe_winhttp(error)};
        case Exchange::Wait::Stopped:
            return Error{ErrorKind::Cancelled, address, "cancelled"};
        case Exchange::Wait::TimedOut:
            break;
    }
    return Error{kind, address, "total time limit reached"};
}

// Reads the body, at most its limit, by the deadline. Each read asks only
// for what WinHTTP already holds: Wine completes a read that finds data on
// the calling thread and goes on receiving until the buffer is full, so a
// server sending one byte a second held a single call for minutes. The
// deadline is looked at before every step, and no receive may wait longer
// than what is left of it.
std::optional<Error> read_body(Exchange& ex, BodyBuffer& body, Clock::time_point deadline,
                               const std::string& address) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    HINTERNET h = ex.handle();
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Error{ErrorKind::Body, address, "total time limit reached"};
        DWORD receive_ms = static_cast<DWORD>(std::min<long long>(left, INT32_MAX));
        WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive_ms, sizeof receive_ms);

        DWORD available = 0;
        ex.arm();
        if (!WinHttpQueryDataAvailable(h, nullptr))
            return Error{ErrorKind::Body, address, describe_winhttp(GetLastError())};
        if (auto failed = wait_step(ex, deadline, ErrorKind::Body, address, available))
            return failed;
        if (available == 0)
            return std::nullopt;

        const DWORD wanted = std::min<DWORD>(available, READ_CHUNK);
        DWORD got = 0;
        ex.arm();
        if (!WinHttpReadData(h, ex.buffer.data(), wanted, nullptr))
            return Error{ErrorKind::Body, address, describe_winhttp(GetLastError())};
        if (auto failed = wait_step(ex, deadline, ErrorKind::Body, address, got))
            return failed;
        got = std::min(got, wanted);
        if (got == 0)
            return std::nullopt;
        switch (body.add(std::string_view(ex.buffer.data(), got))) {
            case BodyBuffer::Added::Kept:
                break;
            case BodyBuffer::Added::OverLimit:
                return too_large(address, body.limit());
            case BodyBuffer::Added::OutOfMemory:
                return Error{ErrorKind::Body, address, "out of memory"};
        }
    }
}

bool is_chunked(const std::vector<Header>& headers) {
    for (const Header& h : headers) {
        if (!same_name(h.name, "transfer-encoding"))
            continue;
        std::string value;
        for (char c : h.value)
            value.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        if (value.find("chunked") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<Header> parse_raw_headers(std::wstring_view raw) {
    std::vector<Header> headers;
    const std::string text = latin1_narrow(raw);
    std::size_t pos = text.find("\r\n");  // the status line goes first
    while (pos != std::string::npos && pos + 2 < text.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = text.find("\r\n", start);
        std::string_view line = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        pos = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        headers.push_back({std::string(name), std::string(value), false});
    }
    return headers;
}

// Each hop is a request handle of its own, on the session of its proxy.
class WinHttpTransport final : public Transport, private HopSender {
  public:
    explicit WinHttpTransport(ClientSettings settings)
        : settings_(std::move(settings)), proxies_(win::proxy_rules_from_environment()) {}

    Result<Response, Error> send(const Request& request, std::stop_token stop) override {
        if (request.invalid)
            return make_err(
                Error{ErrorKind::Builder, std::nullopt, "the request could not be formed"});
        return follow_redirects(request, settings_, *this, stop);
    }

  private:
    // One session per proxy (none, or the http / https one): WinHTTP keeps
    // its connections per session, and Wine takes the proxy only from it.
    Result<std::shared_ptr<void>, DWORD> session_for(const std::optional<std::string>& proxy);
    Result<Response, Error> send_hop(const Request& request, const Url& url,
                                     const std::stop_token& stop,
                                     Clock::time_point deadline) override;

    ClientSettings settings_;
    win::ProxyRules proxies_;
    std::mutex m_;
    std::map<std::string, std::shared_ptr<void>> sessions_;  // by proxy, "" for none
};

Result<std::shared_ptr<void>, DWORD> WinHttpTransport::session_for(
    const std::optional<std::string>& proxy) {
    std::lock_guard lock(m_);
    const std::string key = proxy.value_or("");
    if (auto it = sessions_.find(key); it != sessions_.end())
        return it->second;
    const std::wstring agent = win::to_wide(settings_.user_agent);
    const std::wstring server = win::to_wide(key);
    // "<-loopback>": a loopback host goes through the proxy too, unless
    // no_proxy says otherwise (it is the only bypass rule that applies).
    HINTERNET raw =
        proxy ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                            L"<-loopback>", WINHTTP_FLAG_ASYNC)
              : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!raw)
        return make_err(GetLastError());
    std::shared_ptr<void> session(raw, InternetCloser{});
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(raw, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    sessions_.emplace(key, session);
    return session;
}

Result<Response, Error> WinHttpTransport::send_hop(const Request& request, const Url& url,
                                                   const std::stop_token& stop,
                                                   Clock::time_point deadline) {
    const std::string& address = request.url;
    auto send_error = [&](std::string detail) {
        return make_err(Error{ErrorKind::Send, address, std::move(detail)});
    };
    auto session = session_for(proxies_.proxy_for(url));
    if (!session)
        return send_error(describe_winhttp(session.error()));

    std::string host = url.host;
    if (host.size() >= 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    unique_internet connect(
        WinHttpConnect(session->get(), win::to_wide(host).c_str(), url.port, 0));
    if (!connect)
        return send_error(describe_winhttp(GetLastError()));
    // The target is already percent-encoded; WinHTTP must not encode it again.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (url.scheme == "https")
        flags |= WINHTTP_FLAG_SECURE;
    unique_internet opened(WinHttpOpenRequest(
        connect.get(), win::to_wide(request.method).c_str(), win::to_wide(url.target).c_str(),
        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!opened)
        return send_error(describe_winhttp(GetLastError()));

    auto ex = std::make_shared<Exchange>(*std::move(session), std::move(connect));
    struct CloseOnExit {
        Exchange& ex;
        ~CloseOnExit() { ex.close(); }
    } close_on_exit{*ex};
    if (const DWORD code = ex->attach(std::move(opened)))
        return send_error(describe_winhttp(code));
    HINTERNET h = ex->handle();

    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
        return send_error(describe_winhttp(GetLastError()));
    // HTTP/1.1 only; older systems (and Wine) do not know the option.
    DWORD protocols = 0;
    WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto left =
        std::max<long long>(1, duration_cast<milliseconds>(deadline - Clock::now()).count());
    const int total_ms = static_cast<int>(std::min<long long>(left, INT32_MAX));
    const int connect_ms = static_cast<int>(std::min<long long>(
        duration_cast<milliseconds>(settings_.connect_timeout).count(), total_ms));
    if (!WinHttpSetTimeouts(h, connect_ms, connect_ms, total_ms, total_ms))
        return send_error(describe_winhttp(GetLastError()));

    std::wstring lines;
    if (!has_header(request.headers, "accept"))
        lines += L"accept: */*\r\n";
    for (const Header& header : request.headers) {
        if (!header_is_sendable(header))
            return make_err(Error{ErrorKind::Builder, std::nullopt, "header not allowed"});
        lines += header_text(header.name) + L": " + header_text(header.value) + L"\r\n";
    }
    if (!WinHttpAddRequestHeaders(h, lines.c_str(), static_cast<DWORD>(lines.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
        return make_err(Error{ErrorKind::Builder, std::nullopt, describe_winhttp(GetLastError())});
    }

    std::stop_callback on_stop(stop, [&exchange = *ex] { exchange.stop(); });
    if (request.body)
        ex->body = *request.body;
    const auto body_size = static_cast<DWORD>(ex->body.size());

    // Before the status arrived every failure is a send error.
    auto until_reply = [&](BOOL started) -> std::optional<Error> {
        if (!started) {
            const DWORD code = GetLastError();
            return Error{ErrorKind::Send, address, describe_winhttp(code)};
        }
        DWORD bytes = 0;
        return wait_step(*ex, deadline, ErrorKind::Send, address, bytes);
    };

    ex->arm();
    if (auto failed =
            until_reply(WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                           body_size ? ex->body.data() : WINHTTP_NO_REQUEST_DATA,
                                           body_size, body_size, ex->context()))) {
        return make_err(*std::move(failed));
    }
    ex->arm();
    if (auto failed = until_reply(WinHttpReceiveResponse(h, nullptr)))
        return make_err(*std::move(failed));

    Response hop;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return send_error(describe_winhttp(GetLastError()));
    }
    // Wine reads a status line such as "HTTP/1.1 2x0" as status 2; Windows
    // refuses it. A code of other than three digits is no HTTP reply.
    if (status < 100 || status > 999)
        return send_error("the reply's status line is not HTTP");
    hop.status = static_cast<std::uint16_t>(status);
    size = 0;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (size > 0) {
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
        if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                raw.data(), &got, WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(got / sizeof(wchar_t));
            // Wine also takes "HTTP/1.2"; only HTTP/1.0 and 1.1 are spoken here.
            if (!raw.starts_with(L"HTTP/1.1 ") && !raw.starts_with(L"HTTP/1.0 "))
                return send_error("the reply's status line is not HTTP");
            hop.headers = parse_raw_headers(raw);
        }
    }
    if (hop.status == UNAUTHORIZED_STATUS)
        return hop;
    const bool has_body = reply_has_body(request.method, hop.status);
    const std::uint64_t limit = body_limit_for(request, hop.status);
    const auto declared = declared_length(hop.headers);
    if (has_body && declared && *declared > limit) {
        hop.body_error = too_large(address, limit);
        return hop;
    }
    BodyBuffer received(limit);
    auto failed = read_body(*ex, received, deadline, address);
    hop.body_reserved = received.peak_capacity();
    hop.body = received.take();
    if (failed) {
        if (failed->kind == ErrorKind::Cancelled)
            return make_err(*std::move(failed));
        hop.body_error = std::move(failed);
    }
    // WinHTTP may take a connection that closed early for the end of the body.
    if (!hop.body_error && has_body && declared && hop.body.size() < *declared) {
        hop.body_error =
            Error{ErrorKind::Body, address, "connection closed before the whole body arrived"};
    }
    // Wine also ends a chunked body without complaint where the connection
    // closed before the last (zero-length) chunk; only its receive of nothing
    // tells. A complete chunked body needs no receive after its last chunk.
    // On Windows, WinHTTP's own chunked decoder reports the cut.
    if (!hop.body_error && has_body && running_under_wine() && is_chunked(hop.headers) &&
        ex->server_closed()) {
        hop.body_error =
            Error{ErrorKind::Body, address, "connection closed before the last chunk arrived"};
    }
    return hop;
}

}  // namespace

Result<std::unique_ptr<Transport>, Error> make_transport(const ClientSettings& settings) {
    if (!WinHttpCheckPlatform())
        return make_err(Error{ErrorKind::Builder, std::nullopt, "WinHTTP is not supported here"});
    return std::unique_ptr<Transport>(std::make_unique<WinHttpTransport>(settings));
}

}  // namespace bfp::http
