#include "shell/win32/win32_updater.h"

#include <windows.h>
// windows.h first: the shell headers rely on its macros.
#include <shlobj.h>

#include <filesystem>
#include <string>

#include "build_settings.h"
#include "shell/win32/win32_text.h"
#include "updater/signed_update_facility.h"

namespace bfp::shell {
namespace {

// "C:\Users\<name>\AppData\Local\<id>\updates": per user, never roamed, and
// not the configuration folder, so an installer never lands beside config.json.
std::filesystem::path installer_parent() {
    PWSTR folder = nullptr;
    std::filesystem::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)))
        path = std::filesystem::path(folder) / widen(build::APP_IDENTIFIER) / L"updates";
    CoTaskMemFree(folder);
    // Empty when the folder is unknown: preparing the installer then fails
    // with its own text instead of writing into the working folder.
    return path;
}

}  // namespace

std::shared_ptr<updater::UpdateFacility> make_win32_update_facility(updater::ShellHooks hooks,
                                                                    std::string public_key) {
    updater::SignedFacilitySettings s;
    s.updater.public_key = std::move(public_key);
    s.updater.current_version = std::string(build::VERSION);
    s.updater.platform = std::string(build::UPDATE_PLATFORM);
    s.updater.endpoints = {updater::update_endpoint("")};
    s.updater.user_agent = std::string(build::USER_AGENT);
    s.updater.make_transport = http::make_transport;
    s.installer_parent = installer_parent();
    s.platform = std::make_shared<updater::SystemUpdaterPlatform>(std::move(hooks));
    return updater::make_signed_update_facility(std::move(s));
}

}  // namespace bfp::shell
