#pragma once

#include "lib/app.h"

namespace bfp::app {

// Starts the update loop detached: first check a minute after start, then
// every six hours and whenever update_notify fires.
void spawn_update_loop(const AppHandle& app);

}  // namespace bfp::app
