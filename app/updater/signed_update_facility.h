#pragma once

#include <filesystem>
#include <memory>

#include "updater/update_facility.h"
#include "updater/updater.h"

namespace bfp::updater {

struct SignedFacilitySettings {
    // Key, running version, platform key, HTTP client; the endpoint list is
    // set by each pass.
    UpdaterSettings updater;
    // A per-user folder; each installer gets a fresh folder inside it.
    std::filesystem::path installer_parent;
    std::shared_ptr<UpdaterPlatform> platform;
};

// The facility of signed releases: manifest over "https", downloads returned
// only verified, the installer written into a fresh folder and started there.
std::shared_ptr<UpdateFacility> make_signed_update_facility(SignedFacilitySettings settings);

}  // namespace bfp::updater
