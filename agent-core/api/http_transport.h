#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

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
};

// The kind of a failed exchange; each has the fixed phrase of describe().
enum class ErrorKind {
    Builder,    // "builder error"
    Send,       // "error sending request"
    Redirect,   // "error following redirect"
    Body,       // "request or response body error"
    Decode,     // "error decoding response body"
    Cancelled,  // the caller's stop fired; never shown to a user
};

struct Error {
    ErrorKind kind = ErrorKind::Send;
    // The request address, where the failure concerns one (sending, redirects).
    std::optional<std::string> url;
    // Transport detail for debug logs only; never part of a user-visible text.
    std::string detail;

    // The fixed phrase, followed by " for url ({})" where an address is known.
    std::string describe() const;
};

struct Response {
    std::uint16_t status = 0;
    std::vector<Header> headers;
    std::string body;
    // Set when the status arrived but the body could not be read completely.
    std::optional<Error> body_error;
    // The address that finally answered (after redirects).
    std::string url;

    std::optional<std::string> header(std::string_view name) const;
};

inline constexpr std::uint16_t UNAUTHORIZED_STATUS = 401;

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
// requests at once. Redirects are followed (at most max_redirects), and the
// sensitive headers are never sent to another scheme, host or port. A 401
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
