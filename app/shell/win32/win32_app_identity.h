#pragma once

#include <string>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// The application identifier (AppUserModelID) by which the task bar groups
// the agent's windows with its Start-menu shortcut; the installer gives the
// shortcut the same one. It is the build's application identifier.
std::wstring app_user_model_id();

// Gives this process that identifier; before the first window is shown.
ShellResult<void> set_process_app_user_model_id();

}  // namespace bfp::shell
