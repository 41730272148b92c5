// The Linux stand-in: the downloaded executable is started directly, by its
// full path, without a shell; nothing here waits for it.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "updater/portable/installer_command.h"
#include "updater/portable/installer_start.h"

extern char** environ;

namespace bfp::updater {

// Only executables are run; a Windows Installer package is refused. Success means only that
// posix_spawn started the process, which is left running.
Result<void, std::string> start_installer_process(const std::filesystem::path& installer,
                                                  InstallerKind kind,
                                                  const std::vector<std::string>& relaunch) {
    if (kind != InstallerKind::Executable)
        return make_err(std::string("a Windows Installer package cannot be run here"));
    if (!installer.is_absolute())
        return make_err("the installer path is not absolute: " + installer.string());
    const std::string path = installer.string();
    // S_IRWXU gives the owner read, write and execute and clears every other bit, so the written
    // file can be run.
    if (::chmod(path.c_str(), S_IRWXU) != 0) {
        const int e = errno;
        return make_err("the installer could not be started: " + std::string(std::strerror(e)) +
                        " (os error " + std::to_string(e) + ")");
    }
    // argv[0] is the installer's own path, then come the passive arguments built from relaunch,
    // and the null entry ends the list.
    std::vector<std::string> args = passive_installer_arguments(relaunch);
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error code instead of setting errno, so rc feeds the message.
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return make_err("the installer could not be started: " + std::string(std::strerror(rc)) +
                        " (os error " + std::to_string(rc) + ")");
    }
    return {};
}

}  // namespace bfp::updater
