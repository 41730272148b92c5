/*
 * Implements the address rules on top of http_url.h: request_url hands parsing to http::parse_url,
 * while opener_accepts, path_in_origin and check_server_base judge the pieces that http::parse_url
 * or http::split_url return. Loopback detection matches two fixed host spellings or a strict
 * dotted IPv4 form whose first part is 127. Every letter-case comparison folds ASCII letters only,
 * so the result does not depend on the program's locale.
 */
#include "api/address_rules.h"

#include <charconv>

namespace bfp::address {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths are compared first, so the loop below never reads past the shorter view.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Four decimal parts of 0..255 each, the first one 127.
bool is_loopback_ipv4(std::string_view host) {
    unsigned parts[4] = {};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = host.find('.', pos);
        // With no dot left, substr with npos takes the rest of the host as the last part.
        std::string_view part = host.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
        // A fifth part, an empty part ("127..0.1") or more than three digits ("0127") rejects the
        // host; "001" still passes and reads as 1.
        if (count == 4 || part.empty() || part.size() > 3)
            return false;
        // from_chars on an unsigned target accepts no sign, so "-1" fails here.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        // A part with trailing non-digits, such as "1a", stops early and fails the end check.
        if (ec != std::errc() || end != part.data() + part.size() || parts[count] > 255)
            return false;
        ++count;
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    // Short forms such as "127.1" end with count 2 and are refused.
    return count == 4 && parts[0] == 127;
}

}  // namespace

std::optional<http::Url> request_url(std::string_view text) {
    return http::parse_url(text);
}

bool is_loopback_host(std::string_view host) {
    // The names compare exactly, relying on the address reader's lower-case output; "LOCALHOST"
    // would not match.
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

bool opener_accepts(std::string_view url) {
    for (unsigned char c : url) {
        // Spaces, control bytes and DEL are refused anywhere in the address; bytes from 0x80 up
        // pass.
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    const auto parts = http::split_url(url);
    if (!parts || !parts->has_authority)
        return false;
    if (!iequals(parts->scheme, "http") && !iequals(parts->scheme, "https"))
        return false;
    // A host_port such as ":8080" has an empty host and is refused.
    return !parts->host_port.empty() && parts->host_port.front() != ':';
}

Result<void, std::string> check_server_base(std::string_view base) {
    auto url = request_url(base);
    // A base that does not parse gives no url and passes here, so the request itself reports the
    // failure.
    if (url && url->scheme == "http" && !is_loopback_host(url->host))
        return make_err(std::string(INSECURE_SERVER_TEXT));
    return {};
}

std::optional<std::string> path_in_origin(std::string_view url, std::string_view origin) {
    const auto own = http::split_url(origin);
    const auto parts = http::split_url(url);
    if (!own || !parts || !parts->has_authority || !iequals(parts->scheme, own->scheme) ||
        !iequals(parts->authority, own->authority)) {
        return std::nullopt;
    }
    std::string_view path = parts->path;
    if (!path.empty())
        path.remove_prefix(1);
    return std::string(path);
}

}  // namespace bfp::address
