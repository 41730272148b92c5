#pragma once

#include <filesystem>
#include <string_view>

#include "shell/desktop_shell.h"

namespace bfp::shell {

// The XDG configuration folder joined with the application identifier:
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
// The environment is passed in so tests need not change the process's.
using GetEnv = const char* (*)(const char* name);
ShellResult<std::filesystem::path> xdg_app_config_dir(std::string_view app_identifier,
                                                      GetEnv get_env);

}  // namespace bfp::shell
