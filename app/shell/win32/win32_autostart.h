#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// Start at log-on as a value under the current user's Run key:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, named by value_name,
// holding the quoted executable path and the launch arguments.
//
// Task Manager and Settings switch such an entry off without touching it: a
// binary value of the same name under ...\Explorer\StartupApproved\Run
// records the choice. Observed forms (Windows does not document them):
//   02 00 00 00 | 00 × 8            enabled (also 06 …)
//   03 00 00 00 | FILETIME of when  disabled (also 07 …)
// so the lowest bit of the first byte marks the entry disabled; no value at
// all means enabled.
class Win32Autostart final : public Autostart {
  public:
    Win32Autostart(std::wstring value_name, std::filesystem::path executable,
                   std::vector<std::string> launch_args);

    ShellResult<void> enable() override;
    ShellResult<void> disable() override;
    ShellResult<bool> is_enabled() override;

    // "\"C:\\...\\bramblefield-print.exe\" --hidden"
    std::wstring command_line() const;

    static constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* APPROVED_KEY =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

  private:
    // Whether Windows was told not to start our entry.
    ShellResult<bool> marked_disabled();
    ShellResult<void> clear_disabled_mark();

    std::wstring value_name_;
    std::filesystem::path executable_;
    std::vector<std::string> launch_args_;
};

}  // namespace bfp::shell
