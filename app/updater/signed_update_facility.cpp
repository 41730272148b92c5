/*
 * Implements the signed-release facility. build makes an Updater for a single endpoint and wraps
 * it in a session that only forwards check and download. install runs in a fixed order: prepare
 * the installer, drop the bytes, take the relaunch arguments, run the exit clean-up, start the
 * installer, then end the process. A failed start undoes the clean-up and removes the prepared
 * folder.
 */
#include "updater/signed_update_facility.h"

#include <system_error>

#include "updater/installer.h"

namespace bfp::updater {
namespace {

class SignedSession final : public UpdateSession {
  public:
    explicit SignedSession(Updater updater) : updater_(std::move(updater)) {}

    // No stop token is passed, so the Updater's default empty token applies and the check cannot
    // be abandoned.
    Result<std::optional<UpdateOffer>, std::string> check() override { return updater_.check(); }
    Result<std::string, std::string> download(const UpdateOffer& offer,
                                              std::stop_token stop) override {
        return updater_.download(offer, stop);
    }

  private:
    Updater updater_;
};

class SignedFacility final : public UpdateFacility {
  public:
    explicit SignedFacility(SignedFacilitySettings settings) : settings_(std::move(settings)) {}

    Result<std::unique_ptr<UpdateSession>, std::string> build(
        const std::string& endpoint, std::chrono::seconds check_timeout) override {
        UpdaterBuilder builder(settings_.updater);
        // The endpoint is refused here unless it is https; the builder's build repeats that check.
        if (auto ok = builder.endpoints({endpoint}); !ok)
            return make_err(ok.error());
        builder.timeout(check_timeout);
        auto updater = builder.build();
        if (!updater)
            return make_err(std::move(updater).error());
        return std::unique_ptr<UpdateSession>(
            std::make_unique<SignedSession>(std::move(updater).value()));
    }

    Result<void, std::string> install(const UpdateOffer&, std::string bytes) override {
        if (!settings_.platform)
            return make_err(std::string("this build cannot start an installer"));
        UpdaterPlatform& platform = *settings_.platform;
        auto prepared = prepare_installer(bytes, settings_.installer_parent);
        // The bytes are dropped once preparation has run, whether it succeeded or not.
        bytes = std::string();
        if (!prepared)
            return make_err(std::move(prepared).error());

        std::vector<std::string> relaunch = platform.process_args();
        if (!relaunch.empty())
            relaunch.erase(relaunch.begin());  // the program's own path

        platform.exit_cleanup();
        auto started = platform.start_installer(prepared->path, prepared->kind, relaunch);
        if (!started) {
            // Nothing runs from that folder: the agent carries on as it was.
            platform.undo_exit_cleanup();
            std::error_code ec;
            // Removes the whole fresh folder that holds the installer. The error_code overload
            // keeps a removal failure from throwing, and that failure is ignored.
            std::filesystem::remove_all(prepared->path.parent_path(), ec);
            return make_err(started.error());
        }
        // On a real platform end_process does not return, so the success below is reached only
        // with a test platform.
        platform.end_process(0);
        return {};
    }

    void restart() override {
        if (settings_.platform)
            settings_.platform->restart();
    }

  private:
    SignedFacilitySettings settings_;
};

}  // namespace

std::shared_ptr<UpdateFacility> make_signed_update_facility(SignedFacilitySettings settings) {
    return std::make_shared<SignedFacility>(std::move(settings));
}

}  // namespace bfp::updater
