/*
 * Resolves the per-user configuration folder from XDG_CONFIG_HOME, then HOME plus .config, each
 * used only when set, non-empty and absolute. Example: XDG_CONFIG_HOME unset, HOME=/home/u,
 * identifier "x" gives /home/u/.config/x.
 */
#include "shell/linux/app_config_dir.h"

#include <string>

namespace bfp::shell {

ShellResult<std::filesystem::path> xdg_app_config_dir(std::string_view app_identifier,
                                                      GetEnv get_env) {
    // XDG Base Directory: a relative value is to be ignored.
    const char* xdg = get_env("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg) / std::string(app_identifier);
    }
    const char* home = get_env("HOME");
    if (home && *home && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".config" / std::string(app_identifier);
    }
    // Also reached when both variables are set but relative, though the message names only the
    // unset case.
    return make_err(
        ShellError{"the configuration folder is unknown: neither XDG_CONFIG_HOME nor HOME is set"});
}

}  // namespace bfp::shell
