/*
 * Turns address text into a normalized Url, and reads redirect targets against one. split_url only
 * cuts text at its delimiters. read_url trims the text, cuts it with split_url, checks scheme,
 * host and port, and percent-encodes the path and query into Url::target. resolve_reference builds
 * an absolute text from the base's origin and a merged path, then passes it back through read_url,
 * so every Url returned has passed the same checks. Url::text rebuilds the text and leaves the
 * default port out.
 */
#include "api/http_url.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace bfp::http {
namespace {

// ASCII-only lowering that does not depend on the C locale; every other byte, including those of
// UTF-8 sequences, passes unchanged.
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
    // Controls, space and DEL are refused here; bytes at or above 0x80 fall through the switch and
    // pass, so a raw UTF-8 host name is kept as written.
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
    // "%" is not escaped, so an already encoded "%20" stays as it is; a byte of 0x7F or above is
    // escaped on its own, so UTF-8 "é" becomes "%C3%A9".
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`';
}

std::uint16_t default_port(std::string_view scheme) {
    // Every scheme other than "https" gets 80; read_url lets only "http" and "https" through.
    return scheme == "https" ? 443 : 80;
}

// "/a/b/../c/./d" → "/a/c/d"; a path that climbs above the root stays at it.
std::string remove_dot_segments(std::string_view path) {
    // Precondition: path starts with "/", because the scan begins at index 1. out holds views into
    // path. Trace "/a/b/../c/./d": a and b are kept, ".." pops b, c is kept, "." is skipped and d
    // is kept, giving "/a/c/d".
    std::vector<std::string_view> out;
    std::size_t pos = 1;  // the path begins with "/"
    bool ends_in_folder = false;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        std::string_view seg = path.substr(pos, next == std::string_view::npos ? next : next - pos);
        const bool last = next == std::string_view::npos;
        if (seg == "..") {
            if (!out.empty())
                out.pop_back();
            // A final ".." or "." names a folder, so "/a/b/.." ends as "/a/" and not "/a".
            ends_in_folder = last;
        } else if (seg == ".") {
            ends_in_folder = last;
        } else {
            // Empty segments are kept as well, so "/a/b/" gives {a, b, ""} and is rebuilt with its
            // trailing "/".
            out.push_back(seg);
            ends_in_folder = false;
        }
        if (last)
            break;
        pos = next + 1;
    }
    std::string result;
    for (std::string_view seg : out) {
        result += '/';
        result += seg;
    }
    // The result is empty only when every segment was popped or skipped, as in "/..", so the root
    // "/" is returned.
    if (ends_in_folder || result.empty())
        result += '/';
    return result;
}

// Splits "path?query" at the first "?" (the query keeps its "?").
std::pair<std::string_view, std::string_view> split_query(std::string_view target) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return {target, {}};
    return {target.substr(0, q), target.substr(q)};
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

std::string UrlFault::describe() const {
    switch (kind) {
        case Kind::Relative:
            return "relative URL without a base";
        case Kind::OtherScheme:
            return "not an http or https address";
        case Kind::EmptyHost:
            return "empty host";
        case Kind::BadPort:
            return "invalid port number";
        case Kind::BadIpv6:
            return "invalid IPv6 address";
        case Kind::BadHostChar:
            return "invalid domain character";
    }
    return "invalid address";
}

std::optional<UrlParts> split_url(std::string_view text) {
    // The scan stops at the first byte that cannot be in a scheme, and that byte must be ":".
    // "1x:" and ":x" are refused, while "host:8080/p" reads as scheme "host".
    std::size_t colon = 0;
    while (colon < text.size() &&
           (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
            text[colon] == '-' || text[colon] == '.')) {
        ++colon;
    }
    if (colon == 0 || colon >= text.size() || text[colon] != ':' || !is_alpha(text[0]))
        return std::nullopt;
    UrlParts parts;
    parts.scheme = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        parts.has_authority = true;
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        parts.authority = rest.substr(0, end);
        rest.remove_prefix(end);
        parts.host_port = parts.authority;
        // The last "@" splits off the user info, so "u@x@h:1" leaves host_port "h:1".
        if (std::size_t at = parts.host_port.rfind('@'); at != std::string_view::npos)
            parts.host_port.remove_prefix(at + 1);
    }
    // The fragment is cut first, so a "?" after "#" belongs to the fragment and not to the query.
    const std::size_t hash = std::min(rest.find('#'), rest.size());
    parts.fragment = rest.substr(hash);
    rest = rest.substr(0, hash);
    const std::size_t question = std::min(rest.find('?'), rest.size());
    parts.query = rest.substr(question);
    parts.path = rest.substr(0, question);
    return parts;
}

Result<Url, UrlFault> read_url(std::string_view input) {
    using Kind = UrlFault::Kind;
    auto fault = [](Kind kind) { return make_err(UrlFault{kind}); };
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    }
    const auto parts = split_url(text);
    // Relative is reported only when there is no scheme; resolve_reference uses this kind to tell
    // a relative reference from a bad absolute one.
    if (!parts)
        return fault(Kind::Relative);
    Url url;
    url.scheme = lowered(parts->scheme);
    if (url.scheme != "http" && url.scheme != "https")
        return fault(Kind::OtherScheme);
    // "http:foo" and "http:/foo" have no "//" and so no host.
    if (!parts->has_authority)
        return fault(Kind::EmptyHost);

    const std::string_view authority = parts->host_port;
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close < 2)
            return fault(Kind::BadIpv6);
        host = authority.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2)) {
            if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
                return fault(Kind::BadIpv6);
        }
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return fault(Kind::BadIpv6);
            port = after.substr(1);
        }
    } else {
        // Without brackets the first ":" splits, so "h:80:1" gives port "80:1", which the port
        // check then refuses.
        std::size_t c = authority.find(':');
        if (c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
        }
        if (host.empty())
            return fault(Kind::EmptyHost);
        for (char ch : host) {
            if (bad_host_char(static_cast<unsigned char>(ch)))
                return fault(Kind::BadHostChar);
        }
    }
    url.host = lowered(host);
    url.port = default_port(url.scheme);
    // An empty port, as in "h:" or "[::1]:", keeps the default.
    if (!port.empty()) {
        unsigned value = 0;
        // from_chars accepts no sign and no blanks, and the whole port must be consumed. "08080"
        // gives 8080, while "65536" and "80x" are refused.
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || p != port.data() + port.size() || value > 65535)
            return fault(Kind::BadPort);
        url.port = static_cast<std::uint16_t>(value);
    }

    if (parts->path.empty())
        url.target = "/";
    static constexpr char HEX[] = "0123456789ABCDEF";
    // The fragment is never copied, so it is dropped from the Url.
    for (std::string_view piece : {parts->path, parts->query}) {
        for (char ch : piece) {
            auto c = static_cast<unsigned char>(ch);
            if (needs_escape(c)) {
                url.target += '%';
                url.target += HEX[c >> 4];
                url.target += HEX[c & 0xF];
            } else {
                url.target += ch;
            }
        }
    }
    return url;
}

std::optional<Url> parse_url(std::string_view text) {
    auto url = read_url(text);
    if (!url)
        return std::nullopt;
    return std::move(url).value();
}

std::optional<Url> resolve_reference(const Url& base, std::string_view reference) {
    std::string_view ref = reference;
    while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\t'))
        ref.remove_prefix(1);
    while (!ref.empty() && (ref.back() == ' ' || ref.back() == '\t'))
        ref.remove_suffix(1);
    if (std::size_t hash = ref.find('#'); hash != std::string_view::npos)
        ref = ref.substr(0, hash);

    // A reference with a scheme stands alone (and must be http or https).
    if (auto absolute = read_url(ref);
        absolute || absolute.error().kind != UrlFault::Kind::Relative)
        return absolute ? std::optional<Url>(std::move(absolute).value()) : std::nullopt;
    // Against an https base, "//h2/p" becomes "https:" + "//h2/p" and is read in full.
    if (ref.starts_with("//"))
        return parse_url(base.scheme + ":" + std::string(ref));

    const std::string base_text = base.text();
    const std::string origin = base_text.substr(0, base_text.size() - base.target.size());
    const auto [base_path, base_query] = split_query(base.target);
    std::string target;
    if (ref.empty()) {
        target = base.target;
    } else if (ref.front() == '?') {
        target = std::string(base_path) + std::string(ref);
    } else {
        const auto [ref_path, ref_query] = split_query(ref);
        std::string merged;
        if (ref_path.front() == '/') {
            merged = std::string(ref_path);
        } else {
            // base.target always starts with "/", so rfind finds one. Base "/a/b?x" with "../c?y"
            // merges to "/a/../c", which becomes "/c?y".
            merged = std::string(base_path.substr(0, base_path.rfind('/') + 1));
            merged += ref_path;
        }
        target = remove_dot_segments(merged) + std::string(ref_query);
    }
    return parse_url(origin + target);
}

}  // namespace bfp::http
