#pragma once

#include <memory>
#include <string>

#include "build_settings.h"
#include "updater/portable/system_updater_platform.h"
#include "updater/update_facility.h"

namespace bfp::shell {

// The signed-release updater of the Windows program: the built-in update
// public key, the default endpoint under DEFAULT_API_BASE, "https" only,
// WinHTTP, the installer written into a fresh folder under the user's local
// application data and started in passive mode after the shell's exit
// clean-up (hooks), then the process ended with code 0. public_key is the
// base64 text of a minisign public-key file; a test composition passes its own.
std::shared_ptr<updater::UpdateFacility> make_win32_update_facility(
    updater::ShellHooks hooks, std::string public_key = std::string(build::UPDATE_PUBLIC_KEY));

}  // namespace bfp::shell
