#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bfp::http {

// An absolute "http" or "https" address with a host, in normal form: scheme
// and host in lower case, default port dropped, "/" for an empty path, blanks
// and bytes outside ASCII in the path and query percent-encoded, the fragment
// dropped (it is never sent).
struct Url {
    std::string scheme;
    std::string host;  // an IPv6 host keeps its brackets
    std::uint16_t port = 0;
    std::string target;  // path and query

    std::string text() const;
    // Same scheme, host and port: the sensitive headers may go along.
    bool same_origin(const Url& other) const;
};

// None when text is not such an address (a relative path, another scheme, no
// host, a bad port or a host with characters no host may hold).
std::optional<Url> parse_url(std::string_view text);

}  // namespace bfp::http
