#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http_url.h"
#include "util/result.h"

// The server base a pairing talks to.
namespace bfp::app {

inline constexpr const char* INSECURE_SERVER_TEXT =
    "The server address must begin with https:// — http:// is allowed only for a server on "
    "this computer (localhost).";

// The page's "apiBase" when it is not blank, else DEFAULT_API_BASE; trimmed
// of Unicode White_Space and of every trailing "/". Never fails.
std::string resolve_api_base(const std::optional<std::string>& api_base);

// Refuses an "http" base on any host but a loopback one (127.0.0.0/8, ::1,
// localhost), so the pairing code, the poll token and the device token never
// cross a network in the clear. A base that is no http(s) address at all is
// left to fail as the request's own error.
Result<void, std::string> check_server_base(std::string_view base);

using http::is_loopback_host;

}  // namespace bfp::app
