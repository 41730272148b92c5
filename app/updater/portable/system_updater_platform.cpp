/*
 * Forwards the updater's platform calls. Clean-up, undo and restart go to the shell's hooks when
 * they are set and do nothing when empty, the installer start goes to start_installer_process, and
 * ending the process flushes the log first.
 */
#include "updater/portable/system_updater_platform.h"

#include <cstdlib>

#include "log/logging.h"
#include "updater/portable/installer_start.h"

namespace bfp::updater {

void SystemUpdaterPlatform::exit_cleanup() {
    if (hooks_.exit_cleanup)
        hooks_.exit_cleanup();
}

void SystemUpdaterPlatform::undo_exit_cleanup() {
    if (hooks_.undo_exit_cleanup)
        hooks_.undo_exit_cleanup();
}

Result<void, std::string> SystemUpdaterPlatform::start_installer(
    const std::filesystem::path& installer, InstallerKind kind,
    const std::vector<std::string>& relaunch) {
    return start_installer_process(installer, kind, relaunch);
}

void SystemUpdaterPlatform::end_process(int code) {
    log::flush_all();
    // std::_Exit runs no atexit handlers or static destructors, so the flush above is the log's
    // last write.
    std::_Exit(code);
}

void SystemUpdaterPlatform::restart() {
    if (hooks_.restart)
        hooks_.restart();
}

}  // namespace bfp::updater
