/*
 * Percent-encodes text so that it stands as a single path segment; each byte outside the kept set
 * goes out as "%XX".
 */
#include "api/path_segment.h"

namespace bfp {
namespace {

// pchar without pct-encoded: unreserved, sub-delims, ":" and "@".
bool segment_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

}  // namespace

std::string path_segment(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // A whole "." or ".." would be removed by dot-segment rules, so every byte of it is escaped;
    // ".x" keeps its dot.
    const bool dot_segment = text == "." || text == "..";
    std::string segment;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (segment_char(c) && !dot_segment) {
            segment += ch;
        } else {
            segment += '%';
            segment += HEX[c >> 4];
            segment += HEX[c & 0xF];
        }
    }
    return segment;
}

}  // namespace bfp
