#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "state/app.h"
#include "state/app_state.h"

namespace bfp::app {

inline constexpr std::chrono::seconds UPTODATE_DISPLAY_TIME{5};

// One update pass: check, download within its limit, hand over to the install
// stage. Every failure ends the pass with an "error" view and a log line.
void run_update_cycle(const AppHandle& app, bool manual);

// Replaces the update view under the runtime lock, then emits "agent-state".
void set_update_status(const App& app, UpdateView view);

// Logs "update check failed: {}" and shows the message as an "error" view.
void fail_update_check(const App& app, std::string message);

// The facility the application was given, or the one that refuses every pass.
std::shared_ptr<updater::UpdateFacility> update_facility(const App& app);

// The running version, "0.1.1".
std::string current_version_string();

}  // namespace bfp::app
