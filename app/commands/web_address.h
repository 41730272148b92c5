#pragma once

#include <string_view>

namespace bfp::app {

// Whether an address may be handed to the system opener: an absolute "http"
// or "https" address (scheme in any letter case) with a host, and no spaces
// or control characters anywhere.
bool is_openable_web_address(std::string_view url);

}  // namespace bfp::app
