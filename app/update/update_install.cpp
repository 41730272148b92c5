#include "update/update_install.h"

#include <utility>

#include "log/logging.h"
#include "update/clock_wait.h"
#include "update/update_cycle.h"
#include "worker/worker_control.h"

namespace bfp::app {
namespace {

using State = UpdateView::State;

// Gives the worker back and shows why the update did not go ahead.
void give_back_worker(const AppHandle& app, const std::string& version, std::string reason) {
    clear_update_hold(*app);
    start_worker(app);
    set_update_status(*app, UpdateView{State::Error, version, std::move(reason)});
}

}  // namespace

std::vector<TaskHandle<void>> hold_workers(const App& app) {
    auto rs = app.state().runtime.lock();
    rs->update_hold = true;
    // The current worker is stopped like any other and waited for last.
    retire_worker(*rs, std::exchange(rs->worker, std::nullopt));
    std::vector<TaskHandle<void>> tasks = std::move(rs->stopping_workers);
    rs->stopping_workers.clear();
    return tasks;
}

void clear_update_hold(const App& app) {
    auto rs = app.state().runtime.lock();
    rs->update_hold = false;
}

void install_update(const AppHandle& app, updater::UpdateOffer offer, std::string version,
                    std::string bytes) {
    auto logger = log::get(log::UPDATER);
    set_update_status(*app, UpdateView{State::Installing, version, std::nullopt});

    Clock& clock = *app->services().update_clock;
    const auto deadline = clock.now() + WORKER_SETTLE_TIMEOUT;
    const std::vector<TaskHandle<void>> tasks = hold_workers(*app);

    for (const auto& task : tasks) {
        if (task_ended_by(task, clock, deadline))
            continue;
        logger->warn("worker did not settle within {}s; postponing update to v{}",
                     WORKER_SETTLE_TIMEOUT.count(), version);
        // The tasks not waited for run on to their own end; no list keeps them.
        give_back_worker(app, version, UPDATE_POSTPONED_TEXT);
        return;
    }

    logger->info("worker stopped; installing v{}", version);
    const std::shared_ptr<updater::UpdateFacility> facility = update_facility(*app);
    auto installed = facility->install(offer, std::move(bytes));
    if (!installed) {
        logger->error("update install failed: {}", installed.error());
        give_back_worker(app, version, "install failed: " + installed.error());
        return;
    }
    logger->info("update installed; restarting");
    facility->restart();
}

}  // namespace bfp::app
