#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "util/result.h"

namespace bfp::http {

struct Header {
    std::string name;
    std::string value;
    // Kept out of every diagnostic output (the device token).
    bool sensitive = false;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // Set when the request could not be formed (bad address, header value);
    // sending it fails with ErrorKind::Builder.
    bool invalid = false;
    // The most body bytes a 2xx reply may bring, and any other reply (an
    // error page, a redirect). A declared length over the limit fails before
    // the body is read; a body that grows past it is abandoned at once.
    std::uint64_t body_limit = build::API_REPLY_LIMIT;
    std::uint64_t error_body_limit = build::API_REPLY_LIMIT;
};

// The kind of a failed exchange; each has the fixed phrase of describe().
enum class ErrorKind {
    Builder,    // "builder error"
    Send,       // "error sending request"
    Redirect,   // "error following redirect"
    Body,       // "request or response body error"
    Decode,     // "error decoding response body"
    TooLarge,   // "response body larger than the limit of {limit}"
    Cancelled,  // the caller's stop fired; never shown to a user
};

struct Error {
    ErrorKind kind = ErrorKind::Send;
    // The request address, where the failure concerns one (sending, redirects).
    std::optional<std::string> url;
    // Transport detail for debug logs only; never part of a user-visible text.
    std::string detail;
    // TooLarge: the limit the body went past, in bytes.
    std::uint64_t limit = 0;

    // The fixed phrase, followed by " for url ({})" where an address is known.
    std::string describe() const;
};

struct Response {
    std::uint16_t status = 0;
    std::vector<Header> headers;
    std::string body;
    // The most bytes the body's buffer reserved while it was read, a body
    // over its limit included: what the reply cost, never past the limit.
    std::size_t body_reserved = 0;
    // Set when the status arrived but the body could not be read completely.
    std::optional<Error> body_error;
    // The address that finally answered (after redirects).
    std::string url;

    std::optional<std::string> header(std::string_view name) const;
};

inline constexpr std::uint16_t UNAUTHORIZED_STATUS = 401;

// Header names compare without letter case, ASCII letters only (as the
// address rules do): the program's locale never changes which header matches.
bool same_name(std::string_view a, std::string_view b);
bool has_header(const std::vector<Header>& headers, std::string_view name);
// A value takes every byte from 0x20 up except 0x7F, and the tab: a line
// break in it (a token pasted with one) would start another header line.
bool valid_header_value(std::string_view value);

// The body limit of a reply with this status to request.
std::uint64_t body_limit_for(const Request& request, std::uint16_t status);
// Whether a reply with this status to this method carries a body at all.
bool reply_has_body(std::string_view method, std::uint16_t status);
// The reply's Content-Length; none when absent or not a number. A number too
// large for 64 bits gives the largest one.
std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers);
// The TooLarge error of a body over limit.
Error too_large(std::string url, std::uint64_t limit);

struct ClientSettings {
    std::string user_agent;
    std::chrono::seconds connect_timeout{10};
    // The whole exchange, from sending until the body was read completely.
    std::chrono::seconds total_timeout{45};
    int max_redirects = 10;
    // When set, only the certificates in this PEM file are trusted for TLS,
    // instead of the system's (a test server's own certificate).
    std::optional<std::string> ca_file;
};

// One HTTP client of the platform: HTTP/1.1, no compression, "accept: */*",
// proxies from the environment, connections reused across requests, several
// requests at once. Redirects are followed by follow_redirects
// (redirect_loop.h; at most max_redirects), and the sensitive headers are
// never sent to another scheme, host or port. A 401
// reply ends with its headers: the status alone says "unauthorized", and its
// body is never read, so a stalled one cannot hold the answer back.
class Transport {
  public:
    virtual ~Transport() = default;
    // Returns promptly with ErrorKind::Cancelled when stop fires.
    virtual Result<Response, Error> send(const Request& request, std::stop_token stop) = 0;
};

// The platform's transport (libcurl, or WinHTTP on Windows).
Result<std::unique_ptr<Transport>, Error> make_transport(const ClientSettings& settings);

}  // namespace bfp::http
