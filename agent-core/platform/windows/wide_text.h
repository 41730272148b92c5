#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bfp::win {

// UTF-8 ↔ the UTF-16 of the Win32 wide-character calls.

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// None when the text is not valid UTF-8.
std::optional<std::wstring> widen_strict(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// None on an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view utf16);

}  // namespace bfp::win
