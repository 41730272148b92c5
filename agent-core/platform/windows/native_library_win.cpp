/*
 * Loads a DLL with critical-error dialogs suppressed on the calling thread, wraps the module so it
 * is freed on destruction, and looks up exports by name.
 */
#include "platform/windows/native_library_win.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_system_error.h"

namespace bfp {

Result<std::unique_ptr<NativeLibrary>, std::string> WinNativeLibrary::load(const std::wstring& path,
                                                                           DWORD flags) {
    DWORD previous = 0;
    // The old mode is restored afterwards only if this call actually changed it.
    const bool changed = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous) &&
                         previous != SEM_FAILCRITICALERRORS;
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, flags);
    // Taken before SetThreadErrorMode runs again, because that call could overwrite the thread's
    // last error.
    const SystemError error = module == nullptr ? last_system_error() : SystemError{};
    if (changed)
        ::SetThreadErrorMode(previous, nullptr);
    const std::string shown = win::narrow(path);
    if (module == nullptr)
        return make_err("cannot load " + shown + ": " + error.display());
    return std::unique_ptr<NativeLibrary>(std::make_unique<WinNativeLibrary>(module, shown));
}

WinNativeLibrary::~WinNativeLibrary() {
    ::FreeLibrary(module_);
}

NativeLibrary::Symbol WinNativeLibrary::symbol(const char* name) const {
    // Null when the module exports no such name.
    return reinterpret_cast<Symbol>(::GetProcAddress(module_, name));
}

}  // namespace bfp
