#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// Start at log-on as an XDG autostart entry: <config>/autostart/<id>.desktop
// whose Exec line starts the executable with the launch arguments.
class XdgAutostart final : public Autostart {
  public:
    XdgAutostart(std::filesystem::path entry_file, std::string name,
                 std::filesystem::path executable, std::vector<std::string> launch_args);

    ShellResult<void> enable() override;
    ShellResult<void> disable() override;
    ShellResult<bool> is_enabled() override;

    const std::filesystem::path& entry_file() const { return entry_file_; }
    std::string entry_text() const;

  private:
    std::filesystem::path entry_file_;
    std::string name_;
    std::filesystem::path executable_;
    std::vector<std::string> launch_args_;
};

// One Exec argument quoted by the desktop-entry rules: as it is when it holds
// no reserved character, else in double quotes with `"`, "`", "$" and "\"
// escaped, and "%" doubled (a field code otherwise); then the value escape
// of the key file doubles every backslash once more.
std::string desktop_exec_argument(std::string_view arg);

}  // namespace bfp::shell
