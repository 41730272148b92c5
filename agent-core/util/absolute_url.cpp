/*
 * Splits an absolute address into a lower-cased scheme, host and optional port, plus the
 * remainder, after trimming surrounding blanks. Only http and https are broken down further: the
 * authority is cut out, user info dropped, and host and port checked in turn. The first fault
 * found ends parsing with its short description.
 */
#include "util/absolute_url.h"

namespace bfp {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_forbidden_host_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F)
        return true;
    constexpr std::string_view forbidden = "#%/:<>?@[\\]^|";
    return forbidden.find(c) != std::string_view::npos;
}

}  // namespace

Result<AbsoluteUrl, std::string> parse_absolute_url(std::string_view text) {
    const std::string relative = "relative URL without a base";
    // Leading and trailing C0 controls and spaces are not part of an address.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);

    // A scheme must start with a letter, so "/path" and an all-blank text fail here.
    if (text.empty() || !is_alpha(text[0]))
        return make_err(relative);
    std::size_t i = 1;
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    // The scheme ends at the first character that is not a letter, digit, '+', '-' or '.', and
    // that character must be a colon: "shop.test/x" fails at the slash, while "localhost:8080"
    // passes with the scheme "localhost".
    if (i >= text.size() || text[i] != ':')
        return make_err(relative);

    AbsoluteUrl url;
    for (char c : text.substr(0, i))
        url.scheme += lower(c);
    std::string_view after = text.substr(i + 1);
    // Any other scheme gets no host; "mailto:x" keeps "x" as its rest.
    if (url.scheme != "http" && url.scheme != "https") {
        url.rest = std::string(after);
        return url;
    }

    while (!after.empty() && (after.front() == '/' || after.front() == '\\'))
        after.remove_prefix(1);
    const std::size_t end = after.find_first_of("/?#\\");
    std::string_view authority = after.substr(0, end);
    // With no path, query or fragment, the rest becomes "/".
    url.rest = end == std::string_view::npos ? "/" : std::string(after.substr(end));
    // The last '@' is used, so an '@' inside the user info goes with it.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }

    std::string_view host = authority;
    std::string_view port;
    // For "[::1]:80", close is 4, host is "[::1]" with its brackets and the tail ":80" gives the
    // port.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return make_err(std::string("invalid IPv6 address"));
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2)) {
            if (!is_digit(c) && !(lower(c) >= 'a' && lower(c) <= 'f') && c != ':' && c != '.') {
                return make_err(std::string("invalid IPv6 address"));
            }
        }
        if (host.size() < 3)
            return make_err(std::string("invalid IPv6 address"));
        const std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':')
                return make_err(std::string("invalid IPv6 address"));
            port = tail.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return make_err(std::string("empty host"));
    // A bracketed host was already checked character by character above.
    if (host.front() != '[') {
        for (char c : host) {
            if (is_forbidden_host_char(c))
                return make_err(std::string("invalid domain character"));
        }
    }
    for (char c : host)
        url.host += lower(c);

    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!is_digit(c))
                return make_err(std::string("invalid port number"));
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checked after every digit, so a long run of digits cannot overflow value; "65536"
            // fails at its last digit.
            if (value > 65535)
                return make_err(std::string("invalid port number"));
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    return url;
}

}  // namespace bfp
