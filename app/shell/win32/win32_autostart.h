#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// Start at log-on as a value under the current user's Run key:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, named by value_name,
// holding the quoted executable path and the launch arguments.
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

  private:
    std::wstring value_name_;
    std::filesystem::path executable_;
    std::vector<std::string> launch_args_;
};

}  // namespace bfp::shell
