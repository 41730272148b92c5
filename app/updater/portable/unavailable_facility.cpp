/*
 * Supplies one shared facility for builds without signed releases: build and install both fail
 * with the same text, and restart does nothing.
 */
#include "updater/update_facility.h"

#include "util/immortal.h"

namespace bfp::updater {
namespace {

constexpr const char* UNAVAILABLE = "self-update is not part of this build";

class UnavailableFacility final : public UpdateFacility {
  public:
    Result<std::unique_ptr<UpdateSession>, std::string> build(const std::string&,
                                                              std::chrono::seconds) override {
        return make_err(std::string(UNAVAILABLE));
    }
    Result<void, std::string> install(const UpdateOffer&, std::string) override {
        return make_err(std::string(UNAVAILABLE));
    }
    void restart() override {}
};

}  // namespace

std::shared_ptr<UpdateFacility> unavailable_update_facility() {
    // Created on the first call; every later call returns the same shared pointer.
    static Immortal<std::shared_ptr<UpdateFacility>> facility(
        std::make_shared<UnavailableFacility>());
    return facility.get();
}

}  // namespace bfp::updater
