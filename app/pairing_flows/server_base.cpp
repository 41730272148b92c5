/*
 * Picks the page's server base or the build default, then trims white space and trailing slashes.
 */
#include "pairing_flows/server_base.h"

#include "build_settings.h"
#include "util/white_space.h"

namespace bfp::app {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string resolve_api_base(const std::optional<std::string>& api_base) {
    std::string_view chosen = build::DEFAULT_API_BASE;
    if (api_base && !trim_white_space(*api_base).empty())
        chosen = *api_base;
    return std::string(without_trailing_slashes(trim_white_space(chosen)));
}

}  // namespace bfp::app
