/*
 * Trims White_Space code points from both ends of UTF-8 text without copying, returning a view
 * into the caller's buffer. A small decoder turns each position into a code point and its byte
 * length, and the trim walks the text once through it, so a multi-byte blank such as U+3000 is
 * recognised as one unit. A byte that starts no valid sequence is stepped over one byte at a time
 * and kept as content.
 */
#include "util/white_space.h"

#include <cstdint>
#include <optional>

namespace bfp {
namespace {

// The code points carrying the Unicode White_Space property, including the line and paragraph
// separators and the ideographic space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// A decoded code point together with the number of bytes it took, so the caller knows how far to
// advance.
struct Decoded {
    char32_t code;
    std::size_t length;
};

// The code point starting at text[i], or none for a byte that starts no valid sequence.
std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (b0 < 0x80)
        return Decoded{b0, 1};
    // Only the lead byte's range and the 10xxxxxx form of each continuation byte are checked; each
    // continuation byte adds six payload bits, so C3 A9 gives (0x03 << 6) | 0x29 = U+00E9 with
    // length 2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text counts as no sequence.
    if (i + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (b & 0x3F);
    }
    return Decoded{code, length};
}

}  // namespace

// For " a ", begin becomes 1 and end 2, giving "a"; for all-blank or empty text begin never moves
// below its starting size, so begin >= end and an empty view is returned.
std::string_view trim_white_space(std::string_view text) {
    // Walk forward once, remembering where the last non-blank character ends.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto d = decode_at(text, i);
        const std::size_t length = d ? d->length : 1;
        if (!d || !is_white_space(d->code)) {
            if (begin == text.size())
                begin = i;
            end = i + length;
        }
        i += length;
    }
    if (begin >= end)
        return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

}  // namespace bfp
