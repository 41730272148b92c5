/*
 * Turns a Win32 error number into its system text as UTF-8. When a module is given, its message
 * table is searched before the system's.
 */
#include "platform/windows/system_message.h"

#include <windows.h>

#include <memory>

#include "platform/windows/wide_text.h"

namespace bfp::win {
namespace {

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

}  // namespace

std::string system_message(unsigned long code, void* module) {
    wchar_t* raw = nullptr;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module)
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to allocated
    // text, hence the cast of &raw. Language 0 lets the system choose.
    const DWORD n =
        FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreeDeleter> owned(raw);
    if (n == 0 || !raw)
        return {};
    std::wstring_view text(raw, n);
    // System texts end in a line break, which is trimmed here.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    return narrow(text);
}

OsError os_error(unsigned long code) {
    return OsError{static_cast<int>(code), system_message(code)};
}

}  // namespace bfp::win
