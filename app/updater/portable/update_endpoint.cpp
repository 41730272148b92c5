/*
 * Builds the manifest address from a server base, using the default base when blank.
 */
#include "build_settings.h"
#include "updater/updater.h"
#include "util/white_space.h"

namespace bfp::updater {

std::string update_endpoint(std::string_view api_base) {
    std::string_view base = trim_white_space(api_base).empty() ? build::DEFAULT_API_BASE : api_base;
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + std::string(MANIFEST_PATH);
}

}  // namespace bfp::updater
