#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http_url.h"
#include "util/result.h"

// Every rule on which addresses the agent accepts where, side by side. Each
// cuts or reads the address with http_url.h; none parses on its own.
namespace bfp::address {

// The HTTP client: an absolute "http" or "https" address with a valid host
// and port, as read_url reads it. The request goes to its normal form.
std::optional<http::Url> request_url(std::string_view text);

// "localhost", "[::1]" or a dotted IPv4 address in 127.0.0.0/8, as the
// address reader writes hosts (lower case, IPv6 in brackets).
bool is_loopback_host(std::string_view host);

// The system opener: an absolute "http" or "https" address (scheme in any
// letter case) with a host, and no spaces or control characters anywhere.
// Looser than request_url on the host: the browser judges the rest.
bool opener_accepts(std::string_view url);

inline constexpr const char* INSECURE_SERVER_TEXT =
    "The server address must begin with https:// — http:// is allowed only for a server on "
    "this computer (localhost).";

// A server base the user typed: refuses an "http" base on any host but a
// loopback one (127.0.0.0/8, ::1, localhost), so the pairing code, the poll
// token and the device token never cross a network in the clear. A base that
// is no request_url at all is left to fail as the request's own error.
Result<void, std::string> check_server_base(std::string_view base);

// The embedded page's origin ("scheme://host", lower case): the path of an
// address inside it, or none when the address is elsewhere. Scheme and host
// compare without letter case; query and fragment are dropped;
// "scheme://host" alone gives "".
//   bfp://app/index.html?x#y  ->  "index.html"
//   bfp://app                 ->  ""
//   bfp://app.evil/index.html ->  none
//   https://app/index.html    ->  none
std::optional<std::string> path_in_origin(std::string_view url, std::string_view origin);

}  // namespace bfp::address
