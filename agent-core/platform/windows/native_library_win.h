#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/native_library.h"
#include "util/result.h"

namespace bfp {

// A DLL loaded with LoadLibraryExW, freed with FreeLibrary when destroyed.
class WinNativeLibrary final : public NativeLibrary {
  public:
    // Loads without any error dialog (SEM_FAILCRITICALERRORS around the load).
    // The error names the path and the system's code and message.
    static Result<std::unique_ptr<NativeLibrary>, std::string> load(const std::wstring& path,
                                                                    DWORD flags);

    // Takes ownership of a loaded module.
    WinNativeLibrary(HMODULE module, std::string description)
        : module_(module), description_(std::move(description)) {}
    WinNativeLibrary(const WinNativeLibrary&) = delete;
    WinNativeLibrary& operator=(const WinNativeLibrary&) = delete;
    ~WinNativeLibrary() override;

    Symbol symbol(const char* name) const override;
    std::string describe() const override { return description_; }

  private:
    HMODULE module_;
    std::string description_;
};

}  // namespace bfp
