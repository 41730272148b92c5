/*
 * Converts between UTF-8 and UTF-16. UTF-8 input is always converted, with U+FFFD in place of bad
 * sequences. UTF-16 input is converted either strictly, where one unpaired surrogate fails the
 * whole text, or leniently, where each unpaired surrogate becomes U+FFFD. Both UTF-16 directions
 * decode code points with next_utf16 and write them with append_utf8.
 */
#include "util/utf16.h"

#include <cstdint>

namespace bfp {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Callers pass values up to 0x10FFFF; U+FFFD becomes the three bytes EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_high(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes one code point at text[i]; false for an unpaired surrogate.
bool next_utf16(std::u16string_view text, std::size_t& i, char32_t& cp) {
    const char16_t u = text[i++];
    // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 gives U+1F600.
    if (is_high(u) && i < text.size() && is_low(text[i])) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
             (static_cast<char32_t>(text[i++]) - 0xDC00);
        return true;
    }
    // A high surrogate without a low one after it, or a lone low one, takes up one unit and
    // reports failure.
    cp = u;
    return !is_high(u) && !is_low(u);
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Each unit comes from at least one byte, so the output never needs more units than the input
    // has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<std::uint8_t>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            out.push_back(static_cast<char16_t>(replacement));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool valid = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= text.size() || (static_cast<std::uint8_t>(text[j]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (static_cast<std::uint8_t>(text[j]) & 0x3F);
        }
        // C0 80 decodes to 0, below its minimum 0x80, so the two bytes become one replacement. For
        // E2 28, only E2 is replaced, and '(' is then read normally.
        if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A broken sequence is replaced byte by byte; a well-formed one with a
            // forbidden value (overlong, surrogate, too large) as a whole.
            out.push_back(static_cast<char16_t>(replacement));
            i = valid ? j : i + 1;
            continue;
        }
        i = j;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // 0x1F600 becomes 0xF600, split into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        // next_utf16 has already advanced i, so one call consumes one or two units.
        if (!next_utf16(text, i, cp))
            return std::nullopt;
        append_utf8(out, cp);
    }
    return out;
}

std::string utf16_to_utf8_lenient(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        // Only the bad unit is lost; decoding continues at the next unit.
        append_utf8(out, next_utf16(text, i, cp) ? cp : replacement);
    }
    return out;
}

}  // namespace bfp
