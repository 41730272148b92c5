/*
 * Converts between UTF-8 and wide strings through UTF-16 helpers, and turns Win32 error codes into
 * readable text followed by the code.
 */
#include "shell/win32/win32_text.h"

#include "util/utf16.h"

namespace bfp::shell {

std::wstring widen(std::string_view utf8) {
    std::u16string wide = utf8_to_utf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

std::string narrow(std::wstring_view utf16) {
    return utf16_to_utf8_lenient(std::u16string(utf16.begin(), utf16.end()));
}

std::string win32_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // With no system message, n is 0 and buffer is null, so the text becomes "error (code)".
    std::wstring message(buffer ? buffer : L"", n);
    if (buffer)
        LocalFree(buffer);
    // System messages end in a line break, which is trimmed so the code follows the sentence
    // directly.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    std::string text = message.empty() ? std::string("error") : narrow(message);
    return text + " (" + std::to_string(code) + ")";
}

}  // namespace bfp::shell
