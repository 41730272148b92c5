#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bfp::win {

// UTF-8 ↔ the UTF-16 of the Win32 wide-character calls.

// Text for a Windows call (c_str() is zero-terminated). Invalid UTF-8 becomes
// U+FFFD; a zero character inside the text is passed through, so Windows sees
// the text end there.
std::wstring to_wide(std::string_view utf8);
// None when the text is not valid UTF-8.
std::optional<std::wstring> widen_strict(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// None on an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view utf16);

// A text from Windows up to its terminating zero unit, or max_units.
std::wstring_view until_zero(const wchar_t* text, std::size_t max_units);

}  // namespace bfp::win
