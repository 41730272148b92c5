#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "updater/installer.h"
#include "updater/updater.h"
#include "util/result.h"

// The updater facility as the update pass and the install stage use it. The
// signed-release machinery (signed_update_facility.h) needs libsodium; the pass
// itself sees only these interfaces, so it builds everywhere.
namespace bfp::updater {

// The platform's share of an install: the shell's exit clean-up, the installer
// start and the end of the process.
class UpdaterPlatform {
  public:
    virtual ~UpdaterPlatform() = default;

    // The shell's exit clean-up: the tray icon is removed and the windows'
    // resources are released.
    virtual void exit_cleanup() = 0;
    // Brings back what exit_cleanup removed, when the installer could not be
    // started and the agent runs on.
    virtual void undo_exit_cleanup() = 0;
    // Starts the installer by its full path, window shown, in passive mode,
    // asking it to start the agent again with relaunch_args. An error only when
    // nothing was started.
    virtual Result<void, std::string> start_installer(
        const std::filesystem::path& installer, InstallerKind kind,
        const std::vector<std::string>& relaunch_args) = 0;
    // The arguments the agent was started with, the program's own path first.
    virtual std::vector<std::string> process_args() = 0;
    // Ends the process at once with this code, without waiting for any task.
    // Only a test's platform returns.
    virtual void end_process(int code) = 0;
    // Ends the process and starts the program again. Only a test's platform
    // returns.
    virtual void restart() = 0;
};

// One built updater: the check and the download of a pass.
class UpdateSession {
  public:
    virtual ~UpdateSession() = default;
    // An offer only for a strictly newer release.
    virtual Result<std::optional<UpdateOffer>, std::string> check() = 0;
    // The release file, only after its signature verified; stop abandons it.
    virtual Result<std::string, std::string> download(const UpdateOffer& offer,
                                                      std::stop_token stop) = 0;
};

class UpdateFacility {
  public:
    virtual ~UpdateFacility() = default;
    // Builder from the facility's settings, the endpoint list set to exactly
    // endpoint (refused unless "https"), the manifest limit, the build.
    virtual Result<std::unique_ptr<UpdateSession>, std::string> build(
        const std::string& endpoint, std::chrono::seconds check_timeout) = 0;
    // Prepares the installer from the verified bytes, runs the exit clean-up,
    // starts the installer and ends the process with code 0. Returns an error
    // when the installer could not be prepared or started; returns success
    // only on a platform that does not end the process.
    virtual Result<void, std::string> install(const UpdateOffer& offer, std::string bytes) = 0;
    // The shell's restart: ends the process and starts the program again.
    // Only a test's platform returns.
    virtual void restart() = 0;
};

// The facility of a build without the signed-release machinery: every pass
// fails with a plain text.
std::shared_ptr<UpdateFacility> unavailable_update_facility();

}  // namespace bfp::updater
