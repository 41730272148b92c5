#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "state/app.h"
#include "updater/updater.h"
#include "util/task.h"

namespace bfp::app {

inline constexpr std::chrono::seconds WORKER_SETTLE_TIMEOUT{600};
inline constexpr const char* UPDATE_POSTPONED_TEXT =
    "a print job is still running — update postponed";

// The last stage of a pass: holds the job worker, gives every stopped worker
// up to 600 s to finish, then lets the facility start the installer (which
// ends the process). Returns only after a postponement or a failed install.
void install_update(const AppHandle& app, updater::UpdateOffer offer, std::string version,
                    std::string bytes);

// Sets the update hold and takes every worker task to wait for, in one hold of
// the runtime lock: the stopping ones in their order, the running one (told to
// stop) last.
std::vector<TaskHandle<void>> hold_workers(const App& app);

// Lets start_worker start workers again. Emits nothing.
void clear_update_hold(const App& app);

}  // namespace bfp::app
