#pragma once

#include <optional>
#include <string_view>

#include "api/http_url.h"

namespace bfp::http {

// The address a reference (a redirect's "location") points to, read against
// the address that answered: absolute, scheme-relative ("//host/p"),
// path-absolute ("/p"), query-only ("?q") or relative ("p", "../p").
// None when the result is not an http(s) address with a host.
std::optional<Url> resolve_reference(const Url& base, std::string_view reference);

}  // namespace bfp::http
