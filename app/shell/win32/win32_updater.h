#pragma once

#include <memory>

#include "updater/portable/system_updater_platform.h"
#include "updater/update_facility.h"

namespace bfp::shell {

// The signed-release updater of the Windows program: the built-in update
// public key, the default endpoint under DEFAULT_API_BASE, "https" only,
// WinHTTP, the installer written into a fresh folder under the user's local
// application data and started in passive mode after the shell's exit
// clean-up (hooks), then the process ended with code 0.
std::shared_ptr<updater::UpdateFacility> make_win32_update_facility(updater::ShellHooks hooks);

}  // namespace bfp::shell
