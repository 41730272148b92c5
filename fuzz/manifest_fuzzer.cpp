// The update manifest, and what the update cycle reads out of it.
#include "fuzz_input.h"
#include "updater/manifest.h"
#include "updater/updater.h"
#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = bfp::updater::read_manifest(bfp::fuzz::text(data, size));
    if (!manifest)
        return 0;
    if (auto version = bfp::updater::parse_version(manifest->version))
        (void)bfp::updater::compare_versions(*version, *version);
    for (const auto& [platform, release] : manifest->platforms)
        (void)bfp::updater::require_https(release.url, "release");
    return 0;
}
