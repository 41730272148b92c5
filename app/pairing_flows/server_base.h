#pragma once

#include <optional>
#include <string>

// The server base a pairing talks to.
namespace bfp::app {

// The page's "apiBase" when it is not blank, else DEFAULT_API_BASE; trimmed
// of Unicode White_Space and of every trailing "/". Never fails.
std::string resolve_api_base(const std::optional<std::string>& api_base);

}  // namespace bfp::app
