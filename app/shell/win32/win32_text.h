#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace bfp::shell {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// The system's message for an error code, then the code: "Access is denied. (5)".
std::string win32_error_text(DWORD code);

}  // namespace bfp::shell
