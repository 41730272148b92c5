#pragma once

#include <filesystem>
#include <string_view>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// The roaming application-data known folder joined with the application
// identifier ("C:\Users\<name>\AppData\Roaming\<id>"); not created here.
ShellResult<std::filesystem::path> roaming_app_config_dir(std::string_view app_identifier);

// The local (not roaming) application-data known folder joined with the
// application identifier: the log file and the web view's data.
ShellResult<std::filesystem::path> local_app_data_dir(std::string_view app_identifier);

// The running executable's full path.
ShellResult<std::filesystem::path> executable_path();

// Hands an http or https address to the user's browser; anything else is
// refused before the system sees it.
ShellResult<void> open_web_address(std::string_view url);

}  // namespace bfp::shell
