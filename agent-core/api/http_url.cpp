#include "api/http_url.h"

#include <charconv>

namespace bfp::http {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Characters that never stand in a host name.
bool bad_host_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7F)
        return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Bytes a request target cannot carry as they are.
bool needs_escape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`';
}

std::uint16_t default_port(std::string_view scheme) {
    return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string Url::text() const {
    std::string out = scheme + "://" + host;
    if (port != default_port(scheme))
        out += ":" + std::to_string(port);
    return out + target;
}

bool Url::same_origin(const Url& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
}

std::optional<Url> parse_url(std::string_view input) {
    // Tabs and line breaks inside an address are dropped, as browsers do.
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    }
    std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(text[0]))
        return std::nullopt;
    Url url;
    url.scheme = lowered(std::string_view(text).substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https")
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return std::nullopt;
    rest.remove_prefix(2);

    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close < 2)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2)) {
            if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
                return std::nullopt;
        }
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else {
        std::size_t c = authority.find(':');
        if (c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
        }
        if (host.empty())
            return std::nullopt;
        for (char ch : host) {
            if (bad_host_char(static_cast<unsigned char>(ch)))
                return std::nullopt;
        }
    }
    url.host = lowered(host);
    url.port = default_port(url.scheme);
    if (!port.empty()) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || p != port.data() + port.size() || value > 65535)
            return std::nullopt;
        url.port = static_cast<std::uint16_t>(value);
    }

    if (std::size_t hash = tail.find('#'); hash != std::string_view::npos)
        tail = tail.substr(0, hash);
    if (tail.empty() || tail.front() != '/')
        url.target = "/";
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char ch : tail) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            url.target += '%';
            url.target += HEX[c >> 4];
            url.target += HEX[c & 0xF];
        } else {
            url.target += ch;
        }
    }
    return url;
}

}  // namespace bfp::http
