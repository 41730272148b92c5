#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/worker_event.h"
#include "state/app.h"
#include "state/app_state.h"
#include "util/unbounded_queue.h"

namespace bfp::app {

inline constexpr std::uint64_t POLL_WAIT_MIN = 5;
inline constexpr std::uint64_t POLL_WAIT_MAX = 25;
inline constexpr const char* TOKEN_MISSING_TEXT = "device token missing — re-pair the agent";

std::uint64_t clamp_poll_wait(std::uint64_t configured);

// The offline text of a configured server base the device token must not go
// to: plain "http" on a host that is not this computer.
std::string insecure_server_base_text(std::string_view api_base);

// Stops any running worker; starts a new job loop and its state-update task
// when the agent is paired and no update is being installed.
void start_worker(const AppHandle& app);

// Tells the running job loop to stop and keeps its task in stopping_workers;
// never waits.
void stop_worker(AppState& state);

// Applies one worker's events to the runtime state, emitting after each, until
// the queue ends. Events arriving after an unpairing (a newer generation) are
// dropped.
void state_update_task(const AppHandle& app, QueueReceiver<WorkerEvent> events,
                       std::uint64_t generation);

// Applies one event (under the caller's runtime lock).
void apply_worker_event(RuntimeState& rs, WorkerEvent event);

// The folder searched first for PDFium: the shell's resource folder joined
// with "resources", or none.
std::optional<std::filesystem::path> resolve_pdfium_folder(const App& app);

}  // namespace bfp::app
