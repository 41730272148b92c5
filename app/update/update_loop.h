#pragma once

#include <chrono>
#include <functional>

#include "state/app.h"
#include "util/clock.h"
#include "util/notify.h"

namespace bfp::app {

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{60};
inline constexpr std::chrono::seconds CHECK_INTERVAL{21600};

// Starts the update loop detached: first pass a minute after start, then six
// hours after the end of every pass, and at once whenever update_notify fires.
void spawn_update_loop(const AppHandle& app);

// The loop's body; never returns.
[[noreturn]] void update_loop(AppHandle app);

// Waits for the first of a timer of `wait` and a wake-up of notify; true when
// the wake-up decides (a manual pass). When both are ready at the moment the
// loop looks, timer_wins decides, and a wake-up not taken stays stored.
bool wait_for_next_pass(Clock& clock, Notify& notify, std::chrono::seconds wait,
                        const std::function<bool()>& timer_wins);

}  // namespace bfp::app
