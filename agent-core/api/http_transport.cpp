/*
 * Provides the transport-independent helpers that a platform transport relies on. They cover error
 * phrasing with the body limit in readable units, locale-free header name matching, header value
 * checks, and picking a reply's body limit from its status. They also cover parsing Content-Length
 * with saturation and a case-insensitive header lookup on a Response.
 */
#include "api/http_transport.h"

#include <algorithm>
#include <limits>

namespace bfp::http {
namespace {

const char* phrase(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Builder:
            return "builder error";
        case ErrorKind::Send:
            return "error sending request";
        case ErrorKind::Redirect:
            return "error following redirect";
        case ErrorKind::Body:
            return "request or response body error";
        case ErrorKind::Decode:
            return "error decoding response body";
        case ErrorKind::TooLarge:
            // The phrase ends in "of " because describe appends the limit, giving text such as
            // "... the limit of 3 MB".
            return "response body larger than the limit of ";
        case ErrorKind::Cancelled:
            return "request cancelled";
    }
    return "error sending request";
}

}  // namespace

// "256 MB" for whole megabytes (the build settings), else the bytes.
std::string size_text(std::uint64_t bytes) {
    // Zero gives "0 bytes", not "0 MB"; a limit just off a whole megabyte is printed in bytes.
    if (bytes > 0 && bytes % build::BYTES_PER_MB == 0)
        return std::to_string(bytes / build::BYTES_PER_MB) + " MB";
    return std::to_string(bytes) + " bytes";
}

std::string Error::describe() const {
    std::string text = phrase(kind);
    if (kind == ErrorKind::TooLarge)
        text += size_text(limit);
    if (url)
        text += " for url (" + *url + ")";
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return same_name(h.name, name); });
}

bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab is allowed, while CR and LF are refused; bytes from 0x80 up pass unchecked.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

std::uint64_t body_limit_for(const Request& request, std::uint16_t status) {
    // Every status outside 2xx, including 1xx and 3xx, uses the error-body limit.
    return status >= 200 && status <= 299 ? request.body_limit : request.error_body_limit;
}

bool reply_has_body(std::string_view method, std::uint16_t status) {
    // Informational replies (below 200) carry no body.
    return method != "HEAD" && status != 204 && status != 304 && status >= 200;
}

std::optional<std::uint64_t> declared_length(const std::vector<Header>& headers) {
    for (const Header& h : headers) {
        if (!same_name(h.name, "content-length"))
            continue;
        // An empty value yields no length rather than zero.
        if (h.value.empty())
            return std::nullopt;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t n = 0;
        for (char c : h.value) {
            // Any sign, space or other non-digit gives no length at all.
            if (c < '0' || c > '9')
                return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // The guard checks n*10+digit against the largest value before computing it; once a
            // value would pass it, the result sticks at the largest value, so a huge length still
            // goes over any body limit.
            n = n > (max - digit) / 10 ? max : n * 10 + digit;
        }
        // Only the first Content-Length header counts; any later ones are ignored.
        return n;
    }
    return std::nullopt;
}

Error too_large(std::string url, std::uint64_t limit) {
    // The detail text is for debug logs; describe shows only the phrase, the limit and the
    // address.
    Error e{ErrorKind::TooLarge, std::move(url), "the body is over its limit"};
    e.limit = limit;
    return e;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const Header& h : headers) {
        // The first header whose name matches without letter case wins.
        if (same_name(h.name, name))
            return h.value;
    }
    return std::nullopt;
}

}  // namespace bfp::http
