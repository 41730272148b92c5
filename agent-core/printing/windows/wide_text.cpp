/*
 * Converts between UTF-8 and Windows wide text by treating wchar_t data as UTF-16 code units.
 */
#include "printing/windows/wide_text.h"

#include "util/utf16.h"

namespace bfp {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// Counts units up to the first zero or max_units, so the default npos reads to the terminator and
// a bounded buffer needs no zero.
std::u16string_view units(const wchar_t* text, std::size_t max_units) {
    std::size_t n = 0;
    while (n < max_units && text[n] != L'\0')
        ++n;
    return {reinterpret_cast<const char16_t*>(text), n};
}

}  // namespace

std::wstring to_wide(std::string_view text) {
    const std::u16string utf16 = utf8_to_utf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

std::optional<std::string> from_wide_strict(const wchar_t* text, std::size_t max_units) {
    return utf16_to_utf8_strict(units(text, max_units));
}

std::string from_wide_lenient(const wchar_t* text, std::size_t max_units) {
    return utf16_to_utf8_lenient(units(text, max_units));
}

}  // namespace bfp
