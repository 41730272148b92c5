// ShellExecuteW starts the installer; nothing here waits for it.
// https://learn.microsoft.com/windows/win32/api/shellapi/nf-shellapi-shellexecutew
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "updater/portable/installer_command.h"
#include "updater/portable/installer_start.h"
#include "util/utf16.h"

namespace bfp::updater {
namespace {

// Copies the UTF-16 code units one by one into wchar_t, which matches because wchar_t is 16 bits
// on Windows.
std::wstring wide(std::string_view utf8) {
    std::u16string u16 = utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

// Gives the path as UTF-8 bytes in a std::string, for error text and for the msiexec parameters.
std::string utf8_path(const std::filesystem::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Undoes CoInitializeEx on every path; ShellExecuteW may hand the verb to a
// shell extension, which wants COM on the calling thread.
class ComScope {
  public:
    // ok_ is true for S_OK and also for S_FALSE (COM was already set up on this thread), and both
    // need a matching CoUninitialize; a failed call leaves nothing to undo.
    ComScope()
        : ok_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_)
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

Result<std::wstring, std::string> msiexec_path() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return make_err(std::string("the system folder is unknown"));
    return std::wstring(folder, n) + L"\\msiexec.exe";
}

}  // namespace

Result<void, std::string> start_installer_process(const std::filesystem::path& installer,
                                                  InstallerKind kind,
                                                  const std::vector<std::string>& relaunch) {
    // A relative path would be resolved against whatever the current folder is when the shell runs
    // it, so it is refused.
    if (!installer.is_absolute())
        return make_err("the installer path is not absolute: " + utf8_path(installer));
    std::wstring file;
    std::wstring parameters;
    // A Windows Installer package is not run itself: msiexec opens it, with the package path
    // inside the parameters. Any other installer runs directly with passive arguments.
    if (kind == InstallerKind::WindowsInstaller) {
        auto msiexec = msiexec_path();
        if (!msiexec)
            return make_err(std::move(msiexec).error());
        file = std::move(msiexec).value();
        parameters = wide(msiexec_parameters(utf8_path(installer), relaunch));
    } else {
        file = installer.wstring();
        parameters = wide(windows_command_line(passive_installer_arguments(relaunch)));
    }
    // The COM scope covers only the ShellExecuteW call and is undone when the function returns, on
    // success or error.
    ComScope com;
    HINSTANCE started =
        ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
    // Values up to 32 are error codes, not instance handles.
    const auto code = reinterpret_cast<INT_PTR>(started);
    if (code <= 32) {
        return make_err("the installer could not be started (ShellExecuteW error " +
                        std::to_string(code) + ")");
    }
    return {};
}

}  // namespace bfp::updater
