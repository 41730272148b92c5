/*
 * Converts between UTF-8 and Windows wide strings through the shared UTF-16 routines, copying code
 * units one for one between wchar_t and char16_t.
 */
#include "platform/windows/wide_text.h"

#include "util/utf16.h"
#include "util/utf8.h"

namespace bfp::win {
namespace {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wstring(const std::u16string& s) {
    return std::wstring(s.begin(), s.end());
}

std::u16string to_u16(std::wstring_view s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    return to_wstring(utf8_to_utf16(utf8));
}

// Validation comes first, so the lenient conversion that follows never has anything to replace.
std::optional<std::wstring> widen_strict(std::string_view utf8) {
    if (!is_valid_utf8(utf8))
        return std::nullopt;
    return widen(utf8);
}

std::string narrow(std::wstring_view utf16) {
    return utf16_to_utf8_lenient(to_u16(utf16));
}

std::optional<std::string> narrow_strict(std::wstring_view utf16) {
    return utf16_to_utf8_strict(to_u16(utf16));
}

}  // namespace bfp::win
