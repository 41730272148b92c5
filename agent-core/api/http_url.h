#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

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

// Why a text is no such address.
struct UrlFault {
    enum class Kind { Relative, OtherScheme, EmptyHost, BadPort, BadIpv6, BadHostChar };
    Kind kind = Kind::Relative;

    // "relative URL without a base", "not an http or https address",
    // "empty host", "invalid port number", "invalid IPv6 address",
    // "invalid domain character".
    std::string describe() const;
};

// An address cut at its parts and nothing more: no part is checked, lowered
// or escaped. Every address rule and the reader below cut addresses here.
struct UrlParts {
    std::string_view scheme;     // before the first ":", as written
    bool has_authority = false;  // "//" follows the ":"
    std::string_view authority;  // after "//", up to the first "/", "?" or "#"
    std::string_view host_port;  // the authority after its last "@"
    std::string_view path;       // up to the first "?" or "#"
    std::string_view query;      // from "?" (kept) up to "#"
    std::string_view fragment;   // from "#" (kept)
};

// None when the text has no scheme (a letter, then letters, digits, "+", "-"
// or ".", then ":"). Nothing is trimmed.
std::optional<UrlParts> split_url(std::string_view text);

// The one reader of addresses. Blanks and controls around the text are
// dropped, and tabs and line breaks inside it, as browsers do.
Result<Url, UrlFault> read_url(std::string_view text);

// read_url without the fault.
std::optional<Url> parse_url(std::string_view text);

// The address a reference (a redirect's "location") points to, read against
// the address that answered: absolute, scheme-relative ("//host/p"),
// path-absolute ("/p"), query-only ("?q") or relative ("p", "../p").
// None when the result is not an http(s) address with a host.
std::optional<Url> resolve_reference(const Url& base, std::string_view reference);

}  // namespace bfp::http
