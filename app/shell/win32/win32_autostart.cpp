/*
 * Keeps a per-user autostart entry: a REG_SZ value named `value_name_` under the current user's
 * Run key, holding the quoted executable and its arguments. Enabling writes that value and then
 * removes any disabled mark for the same name under StartupApproved. Disabling deletes the Run
 * value only. The entry counts as enabled only while the Run value exists and StartupApproved does
 * not mark it disabled, that is, while the low bit of the first byte of its binary value is clear.
 */
#include "shell/win32/win32_autostart.h"

#include <windows.h>

#include <vector>

#include "shell/win32/win32_handles.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
    // Left bare only when non-empty and free of space, tab and quote; an empty argument becomes ""
    // so it is not dropped from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // n backslashes before a quote become 2n+1 so the quote stays literal: a\"b gives 3
        // backslashes, so "a\\\"b".
        if (c == L'"')
            backslashes = backslashes * 2 + 1;
        // Backslashes not followed by a quote are literal, so they are copied as counted.
        out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::string status_text(LSTATUS status) {
    return win32_error_text(static_cast<DWORD>(status));
}

ShellResult<unique_hkey> open_run_key(REGSAM access) {
    HKEY key = nullptr;
    // RegCreateKeyExW creates the Run key if it is missing, even when only query access is asked
    // for.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, Win32Autostart::RUN_KEY, 0, nullptr, 0,
                                     access, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return make_err(ShellError{"cannot open the Run key: " + status_text(status)});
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
        return make_err(ShellError{"cannot write the Run entry: " + status_text(status)});
    }
    // The user asks for the start now, so an earlier "disabled" from Task
    // Manager no longer stands; only our own entry's mark goes.
    return clear_disabled_mark();
}

ShellResult<void> Win32Autostart::disable() {
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key)
        return make_err(key.error());
    LSTATUS status = RegDeleteValueW(key.value().get(), value_name_.c_str());
    // A value that is already absent counts as success, so disable can be called repeatedly.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return make_err(ShellError{"cannot remove the Run entry: " + status_text(status)});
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
        return make_err(ShellError{"cannot read the Run entry: " + status_text(status)});
    }
    // StartupApproved is consulted only once the Run value is known to exist.
    auto disabled = marked_disabled();
    if (!disabled)
        return make_err(disabled.error());
    return !disabled.value();
}

ShellResult<bool> Win32Autostart::marked_disabled() {
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_QUERY_VALUE, &opened);
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    if (status != ERROR_SUCCESS) {
        return make_err(ShellError{"cannot open the StartupApproved key: " + status_text(status)});
    }
    unique_hkey key(opened);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the value's type and byte size.
    status = RegQueryValueExW(key.get(), value_name_.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    if (status != ERROR_SUCCESS) {
        return make_err(
            ShellError{"cannot read the StartupApproved entry: " + status_text(status)});
    }
    // A form we do not know is left to Windows' judgement: not a mark.
    if (type != REG_BINARY || size == 0)
        return false;
    // The second query fills the buffer; type and size are checked again below because the value
    // may change between the two reads.
    std::vector<BYTE> data(size);
    status = RegQueryValueExW(key.get(), value_name_.c_str(), nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS) {
        return make_err(
            ShellError{"cannot read the StartupApproved entry: " + status_text(status)});
    }
    // Only the low bit of the first byte decides: a first byte of 0x03 gives 0x03 & 0x01 = 1, so
    // marked disabled, while 0x02 gives 0, so not marked.
    return type == REG_BINARY && size > 0 && (data[0] & 0x01) != 0;
}

ShellResult<void> Win32Autostart::clear_disabled_mark() {
    auto disabled = marked_disabled();
    if (!disabled)
        return make_err(disabled.error());
    // An unmarked entry needs no write, so the key is never opened for writing in that case.
    if (!disabled.value())
        return {};
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_SET_VALUE, &opened);
    // When the open fails, its status falls through to the check below, where a missing key counts
    // as nothing to clear.
    if (status == ERROR_SUCCESS) {
        unique_hkey key(opened);
        // No value is what a freshly written Run entry has: Windows starts it.
        status = RegDeleteValueW(key.get(), value_name_.c_str());
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return make_err(ShellError{"cannot clear the disabled mark in StartupApproved: " +
                                   status_text(status)});
    }
    return {};
}

}  // namespace bfp::shell
