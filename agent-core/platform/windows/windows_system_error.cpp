/*
 * Builds a SystemError, a code plus its system text, from a last-error value.
 */
#include "platform/windows/windows_system_error.h"

#include <memory>

#include "platform/windows/wide_text.h"

namespace bfp {
namespace {

struct LocalFreer {
    void operator()(wchar_t* p) const { ::LocalFree(p); }
};

std::string system_message(DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreer> owned(raw);
    if (n == 0 || !owned)
        return {};
    // The text is limited to n units through until_zero, then stripped of trailing spaces, tabs
    // and line breaks.
    std::string text = win::narrow(win::until_zero(owned.get(), n));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.pop_back();
    return text;
}

}  // namespace

SystemError system_error_for(DWORD last_error) {
    SystemError error;
    error.code = SystemError::code_from_last_error(last_error);
    // Code 0 means no error, so the message stays empty.
    if (error.code == 0)
        return error;
    error.message = system_message(error.code);
    // Windows finds the text of a Win32 error also under its HRESULT form;
    // Wine's message table knows only the plain number.
    if (error.message.empty() && (error.code & 0xFFFF0000u) == 0x80070000u)
        error.message = system_message(error.code & 0xFFFFu);
    return error;
}

SystemError last_system_error() {
    return system_error_for(::GetLastError());
}

}  // namespace bfp
