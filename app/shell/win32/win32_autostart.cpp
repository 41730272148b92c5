#include "shell/win32/win32_autostart.h"

#include <windows.h>

#include "shell/win32/win32_handles.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

ShellResult<unique_hkey> open_run_key(REGSAM access) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, Win32Autostart::RUN_KEY, 0, nullptr, 0,
                                     access, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return make_err(
            ShellError{"cannot open the Run key: " + win32_error_text(static_cast<DWORD>(status))});
    }
    return unique_hkey(key);
}

}  // namespace

Win32Autostart::Win32Autostart(std::wstring value_name, std::filesystem::path executable,
                               std::vector<std::string> launch_args)
    : value_name_(std::move(value_name)),
      executable_(std::move(executable)),
      launch_args_(std::move(launch_args)) {}

std::wstring Win32Autostart::command_line() const {
    // The path is always quoted: "C:\Program Files\..." must not be read as
    // "C:\Program" with arguments.
    std::wstring line = L"\"" + executable_.wstring() + L"\"";
    for (const std::string& a : launch_args_)
        line += L" " + quote_argument(widen(a));
    return line;
}

ShellResult<void> Win32Autostart::enable() {
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key)
        return make_err(key.error());
    std::wstring data = command_line();
    LSTATUS status = RegSetValueExW(key.value().get(), value_name_.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return make_err(ShellError{"cannot write the Run entry: " +
                                   win32_error_text(static_cast<DWORD>(status))});
    }
    return {};
}

ShellResult<void> Win32Autostart::disable() {
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key)
        return make_err(key.error());
    LSTATUS status = RegDeleteValueW(key.value().get(), value_name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return make_err(ShellError{"cannot remove the Run entry: " +
                                   win32_error_text(static_cast<DWORD>(status))});
    }
    return {};
}

ShellResult<bool> Win32Autostart::is_enabled() {
    auto key = open_run_key(KEY_QUERY_VALUE);
    if (!key)
        return make_err(key.error());
    LSTATUS status = RegQueryValueExW(key.value().get(), value_name_.c_str(), nullptr, nullptr,
                                      nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    if (status != ERROR_SUCCESS) {
        return make_err(ShellError{"cannot read the Run entry: " +
                                   win32_error_text(static_cast<DWORD>(status))});
    }
    return true;
}

}  // namespace bfp::shell
