/*
 * Resolves a redirect's "location" against the address that answered. A reference with a scheme is
 * read on its own, and a scheme-relative one takes the base's scheme. Any other reference is
 * merged with the base path, cleared of dot segments and joined to the base origin. Each result
 * passes through parse_url, so only an http or https address with a host comes back.
 */
#include "api/url_reference.h"

#include <string>
#include <vector>

namespace bfp::http {
namespace {

bool has_scheme(std::string_view ref) {
    // A scheme is a letter, then letters, digits, "+", "-" or ".", ended by ":". "mailto:x" has
    // one; "a/b:c" and "p" have none.
    if (ref.empty() || !((ref[0] >= 'a' && ref[0] <= 'z') || (ref[0] >= 'A' && ref[0] <= 'Z')))
        return false;
    for (char c : ref) {
        if (c == ':')
            return true;
        const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!scheme_char)
            return false;
    }
    return false;
}

// "/a/b/../c/./d" → "/a/c/d"; a path that climbs above the root stays at it.
std::string remove_dot_segments(std::string_view path) {
    std::vector<std::string_view> out;
    // path must start with "/": "/a/b/../c/./d" gives "/a/c/d", and a trailing "/" or final ".."
    // keeps a trailing slash.
    std::size_t pos = 1;  // the path begins with "/"
    bool ends_in_folder = false;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        std::string_view seg = path.substr(pos, next == std::string_view::npos ? next : next - pos);
        const bool last = next == std::string_view::npos;
        if (seg == "..") {
            if (!out.empty())
                out.pop_back();
            ends_in_folder = last;
        } else if (seg == ".") {
            ends_in_folder = last;
        } else {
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

std::optional<Url> resolve_reference(const Url& base, std::string_view reference) {
    std::string_view ref = reference;
    while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\t'))
        ref.remove_prefix(1);
    while (!ref.empty() && (ref.back() == ' ' || ref.back() == '\t'))
        ref.remove_suffix(1);
    if (std::size_t hash = ref.find('#'); hash != std::string_view::npos)
        ref = ref.substr(0, hash);

    if (has_scheme(ref))
        return parse_url(ref);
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
        // ref is non-empty and does not start with "?", so ref_path has a first character.
        if (ref_path.front() == '/') {
            merged = std::string(ref_path);
        } else {
            // Base "/a/b?x" with "../c?y" merges to "/a/../c", which becomes "/c?y".
            merged = std::string(base_path.substr(0, base_path.rfind('/') + 1));
            merged += ref_path;
        }
        target = remove_dot_segments(merged) + std::string(ref_query);
    }
    return parse_url(origin + target);
}

}  // namespace bfp::http
