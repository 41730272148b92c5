/*
 * Resolves per-user folders and the executable's path through Windows shell calls, and opens web
 * addresses in the default browser. Each function reports failure as a ShellError carrying the
 * system's error text. Both folder functions share one helper, which asks for a known folder and
 * appends the application identifier without creating anything.
 */
#include "shell/win32/win32_folders.h"

#include <windows.h>
// windows.h first: the shell headers rely on its macros.
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "api/address_rules.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

namespace {

ShellResult<std::filesystem::path> known_folder_with(REFKNOWNFOLDERID id, const char* what,
                                                     std::string_view app_identifier) {
    PWSTR folder = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(hr)) {
        // Freed on failure too: SHGetKnownFolderPath requires CoTaskMemFree on its output whether
        // or not it succeeded, and freeing null does nothing.
        CoTaskMemFree(folder);
        return make_err(ShellError{std::string("the ") + what + " folder is unknown: " +
                                   win32_error_text(static_cast<DWORD>(hr))});
    }
    // The path takes its own copy of the characters before the shell's buffer is freed.
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path / widen(app_identifier);
}

}  // namespace

ShellResult<std::filesystem::path> roaming_app_config_dir(std::string_view app_identifier) {
    return known_folder_with(FOLDERID_RoamingAppData, "roaming application-data", app_identifier);
}

ShellResult<std::filesystem::path> local_app_data_dir(std::string_view app_identifier) {
    return known_folder_with(FOLDERID_LocalAppData, "local application-data", app_identifier);
}

ShellResult<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return make_err(ShellError{"the executable's path is unknown: " +
                                       win32_error_text(GetLastError())});
        // A result equal to the buffer size means the path was cut off. With 260 characters, a
        // 300-character path returns 260, so the buffer grows to 520 and the call is repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

ShellResult<void> open_web_address(std::string_view url) {
    // A path, a "file:" address or another scheme would start whatever the
    // system has registered for it.
    if (!address::opener_accepts(url))
        return make_err(ShellError{"only http and https addresses are opened"});
    std::wstring wide = widen(url);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are errors, by the function's old contract.
    if (result <= 32)
        return make_err(
            ShellError{"the address could not be opened (" + std::to_string(result) + ")"});
    return {};
}

}  // namespace bfp::shell
