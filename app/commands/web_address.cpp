/*
 * Decides whether a string is an absolute http or https address with a non-empty host, scanning
 * for spaces and controls first, then checking the scheme, the double slash, and the host cut out
 * of the authority.
 */
#include "commands/web_address.h"

#include <cctype>

namespace bfp::app {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only a is lowercased, so b must already be lowercase, as the scheme literals are.
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

}  // namespace

bool is_openable_web_address(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view scheme = url.substr(0, colon);
    if (!iequals(scheme, "http") && !iequals(scheme, "https"))
        return false;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return false;
    std::string_view authority = rest.substr(2);
    // The authority ends at the first path, query or fragment delimiter.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The host is what follows any user part; it must not be empty.
    auto at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host.front() != ':';
}

}  // namespace bfp::app
