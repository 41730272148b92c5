/*
 * Runs one update pass on the caller's thread and reports each stage through the shared update
 * view. run_update_cycle reads the API base under the config lock, checks the endpoint's form and
 * builds a session from the facility. It then asks that session for an offer, downloads the offer
 * under a time limit and hands the bytes to install_update. Each stage either moves the view
 * forward (Checking, Downloading) or ends the pass through fail_update_check, which logs and shows
 * an Error view.
 */
#include "update/update_cycle.h"

#include <memory>
#include <stop_token>
#include <utility>

#include "api/http_url.h"
#include "build_settings.h"
#include "log/logging.h"
#include "state/ui_state.h"
#include "update/clock_wait.h"
#include "update/update_install.h"
#include "updater/updater.h"
#include "util/task.h"

namespace bfp::app {
namespace {

using State = UpdateView::State;

// Version and error default to none, so view(State::Checking) carries only the state.
UpdateView view(State state, std::optional<std::string> version = std::nullopt,
                std::optional<std::string> error = std::nullopt) {
    return UpdateView{state, std::move(version), std::move(error)};
}

// Formats a duration as its count plus "s": 30 seconds becomes "30s".
std::string whole_seconds(std::chrono::seconds s) {
    return std::to_string(s.count()) + "s";
}

using Download = Result<std::string, std::string>;

// The download, its signature check included, under the limit. The abandoned
// transfer is told to stop and runs on to its end.
Result<std::string, std::string> download_within(std::shared_ptr<updater::UpdateSession> session,
                                                 const updater::UpdateOffer& offer, Clock& clock,
                                                 std::chrono::seconds limit) {
    // The task holds this source's token, so a stop requested after a timeout reaches
    // session->download, the only way to tell the running transfer to end.
    std::stop_source abandon;
    const auto deadline = clock.now() + limit;
    // The lambda copies session and offer, so the task keeps both alive after this function
    // returns on a timeout.
    TaskHandle<Download> task =
        spawn_task([session, offer, stop = abandon.get_token()]() -> Download {
            return session->download(offer, stop);
        });
    if (!task_ended_by(task, clock, deadline)) {
        abandon.request_stop();
        return make_err("download timed out after " + whole_seconds(limit));
    }
    // There are two layers of failure: join fails when the task itself failed (its error carries a
    // message), and the download's own Result fails with a text.
    auto outcome = task.join();
    if (!outcome)
        return make_err("download failed: " + outcome.error().message);
    Download result = std::move(outcome).value();
    if (!result)
        return make_err("download failed: " + result.error());
    return result;
}

}  // namespace

std::string current_version_string() {
    return std::string(build::VERSION);
}

std::shared_ptr<updater::UpdateFacility> update_facility(const App& app) {
    const auto& given = app.services().updates;
    return given ? given : updater::unavailable_update_facility();
}

// The inner block releases the runtime lock before emit_state, so emitting never happens under
// this hold of the lock.
void set_update_status(const App& app, UpdateView v) {
    {
        auto rs = app.state().runtime.lock();
        rs->update = std::move(v);
    }
    emit_state(app);
}

void fail_update_check(const App& app, std::string message) {
    log::get(log::UPDATER)->warn("update check failed: {}", message);
    set_update_status(app, view(State::Error, std::nullopt, std::move(message)));
}

void run_update_cycle(const AppHandle& app, bool manual) {
    set_update_status(*app, view(State::Checking));

    // The lambda copies api_base, so the config lock is held only for that copy.
    std::string api_base = [&] {
        auto config = app->state().config.lock();
        return config->api_base;
    }();
    const std::string endpoint = updater::update_endpoint(api_base);
    // Another scheme is the facility's to refuse ("does not use https").
    if (auto parsed = http::read_url(endpoint);
        !parsed && parsed.error().kind != http::UrlFault::Kind::OtherScheme) {
        fail_update_check(*app,
                          "bad update endpoint " + endpoint + ": " + parsed.error().describe());
        return;
    }

    // A failed build ends the pass with the facility's error text as it stands.
    auto built = update_facility(*app)->build(endpoint, updater::CHECK_TIMEOUT);
    if (!built) {
        fail_update_check(*app, std::move(built).error());
        return;
    }
    std::shared_ptr<updater::UpdateSession> session = std::move(built).value();

    auto checked = session->check();
    if (!checked) {
        fail_update_check(*app, std::move(checked).error());
        return;
    }
    // The up-to-date display time and the download limit both run on this services clock, not on
    // direct sleeps.
    Clock& clock = *app->services().update_clock;
    // An empty optional means no newer release. A manual pass shows UpToDate with the running
    // version for UPTODATE_DISPLAY_TIME (5 s) before going idle, and a timed pass goes idle at
    // once.
    if (!checked->has_value()) {
        if (manual) {
            set_update_status(*app, view(State::UpToDate, current_version_string()));
            // {} is a stop token with no source, so this wait always runs its full length.
            clock.sleep_for(UPTODATE_DISPLAY_TIME, {});
        }
        set_update_status(*app, view(State::Idle));
        return;
    }

    // version is copied first because offer is moved into install_update, which takes both.
    updater::UpdateOffer offer = std::move(**checked);
    const std::string version = offer.version;
    log::get(log::UPDATER)
        ->info("update available: v{} (running v{})", version, current_version_string());
    set_update_status(*app, view(State::Downloading, version));

    auto bytes = download_within(session, offer, clock, updater::DOWNLOAD_TIMEOUT);
    if (!bytes) {
        fail_update_check(*app, std::move(bytes).error());
        return;
    }
    // install_update sets the Installing view, and on postponement or failure the Error view,
    // itself, so the pass sets nothing after it.
    install_update(app, std::move(offer), version, std::move(bytes).value());
}

}  // namespace bfp::app
