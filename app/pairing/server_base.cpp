#include "pairing/server_base.h"

#include <charconv>

#include "api/http_url.h"
#include "build_settings.h"
#include "util/white_space.h"

namespace bfp::app {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// Four decimal parts of 0..255 each, the first one 127.
bool is_loopback_ipv4(std::string_view host) {
    unsigned parts[4] = {};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = host.find('.', pos);
        // With no further dot the length passed is npos, which takes the rest of the host.
        std::string_view part = host.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
        // A fifth part, an empty part as in "127..0.1", or more than three digits ends the check.
        if (count == 4 || part.empty() || part.size() > 3)
            return false;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        if (ec != std::errc() || end != part.data() + part.size() || parts[count] > 255)
            return false;
        ++count;
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    // Fewer than four parts also fail, so a short form such as "127.1" is not loopback.
    return count == 4 && parts[0] == 127;
}

}  // namespace

std::string resolve_api_base(const std::optional<std::string>& api_base) {
    std::string_view chosen = build::DEFAULT_API_BASE;
    // A value that is only blanks falls back to the default instead of yielding an empty base.
    if (api_base && !trim_white_space(*api_base).empty())
        chosen = *api_base;
    return std::string(without_trailing_slashes(trim_white_space(chosen)));
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

Result<void, std::string> check_server_base(std::string_view base) {
    auto url = http::parse_url(base);
    // A base that does not parse passes here unchanged.
    if (url && url->scheme == "http" && !is_loopback_host(url->host))
        return make_err(std::string(INSECURE_SERVER_TEXT));
    return {};
}

}  // namespace bfp::app
