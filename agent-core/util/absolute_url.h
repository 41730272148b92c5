#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace bfp {

// An absolute address, split. For "http" and "https" the host is required; other
// schemes keep everything after "scheme:" in rest.
struct AbsoluteUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address keeps its brackets
    std::optional<std::uint16_t> port;
    std::string rest;  // path, query and fragment
};

// Fails with a short description of the fault: "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv6 address",
// "invalid domain character".
Result<AbsoluteUrl, std::string> parse_absolute_url(std::string_view text);

}  // namespace bfp
