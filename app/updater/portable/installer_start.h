#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "updater/installer.h"
#include "util/result.h"

namespace bfp::updater {

// Starts the installer by its full path with the passive-mode arguments and
// does not wait for it. Windows: ShellExecuteW, verb "open", window shown (a
// package through msiexec). Linux stand-in: the executable itself, without a
// shell. An error only when nothing was started.
Result<void, std::string> start_installer_process(const std::filesystem::path& installer,
                                                  InstallerKind kind,
                                                  const std::vector<std::string>& relaunch);

}  // namespace bfp::updater
