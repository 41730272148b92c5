#pragma once

#include <functional>
#include <string>
#include <vector>

#include "updater/update_facility.h"

namespace bfp::updater {

// The hooks the executable's shell gives the updater.
struct ShellHooks {
    // Tray icon removed, windows' resources released.
    std::function<void()> exit_cleanup;
    // Brings back what exit_cleanup removed.
    std::function<void()> undo_exit_cleanup;
    // Ends the process and starts the program again.
    std::function<void()> restart;
    std::vector<std::string> process_args;
};

// The real platform: the installer is started by start_installer_process and
// the process ends with std::_Exit after the log is flushed, so no task,
// destructor or event loop runs first.
class SystemUpdaterPlatform final : public UpdaterPlatform {
  public:
    explicit SystemUpdaterPlatform(ShellHooks hooks) : hooks_(std::move(hooks)) {}

    void exit_cleanup() override;
    void undo_exit_cleanup() override;
    Result<void, std::string> start_installer(const std::filesystem::path& installer,
                                              InstallerKind kind,
                                              const std::vector<std::string>& relaunch) override;
    std::vector<std::string> process_args() override { return hooks_.process_args; }
    [[noreturn]] void end_process(int code) override;
    void restart() override;

  private:
    ShellHooks hooks_;
};

}  // namespace bfp::updater
