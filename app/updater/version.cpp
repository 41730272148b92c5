/*
 * Parses and orders semantic versions, accepting an optional leading 'v'. parse_version splits off
 * build metadata after '+', then pre-release identifiers after '-'. It then requires exactly three
 * numeric core parts. compare_versions orders by major, minor, patch, then pre-release, and
 * ignores build metadata. Version::text prints the parsed form back without the 'v'.
 */
#include "updater/version.h"

#include <charconv>

namespace bfp::updater {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Refuses leading zeros such as "01" while allowing "0". from_chars reports an error for values
// beyond uint64_t, so those are refused too.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty parts: "1..2" gives "1", "", "2", and an empty string gives one empty part, which
// the digit and identifier checks then refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Numeric identifiers rank below alphanumeric ones. Two numbers compare by length, then digit by
// digit; for example, "9" < "10". Other pairs compare byte by byte.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = is_digits(a);
    const bool bn = is_digits(b);
    if (an && bn) {
        // Without leading zeros, a longer number is larger.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an != bn)
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::text() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i)
        s += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty())
        s += "+" + build;
    return s;
}

Result<Version, std::string> parse_version(std::string_view text) {
    const std::string bad = "not a semantic version: \"" + std::string(text) + "\"";
    std::string_view s = text;
    if (!s.empty() && s[0] == 'v')
        s.remove_prefix(1);
    Version v;
    // The '+' is split off before any '-' is looked for, so in "1.0.0+a-b" the '-' stays part of
    // the build metadata.
    if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) {
        for (auto id : split(s.substr(plus + 1), '.')) {
            if (!is_identifier(id))
                return make_err(bad);
        }
        v.build = std::string(s.substr(plus + 1));
        s = s.substr(0, plus);
    }
    if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
        for (auto id : split(s.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers may not start with zero: "01" is refused, while "0"
            // and "0a" are accepted.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0'))
                return make_err(bad);
            v.pre.emplace_back(id);
        }
        s = s.substr(0, dash);
    }
    const auto core = split(s, '.');
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch)) {
        return make_err(bad);
    }
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A version without a pre-release ranks above the same version with one; for example, 1.0.0 >
    // 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0)
            return c;
    }
    // When all shared identifiers match, the longer list ranks higher; for example, 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace bfp::updater
