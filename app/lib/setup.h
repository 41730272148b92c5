#pragma once

#include <string>

#include "lib/app.h"
#include "util/result.h"

namespace bfp::app {

inline constexpr const char* CONFIG_FILE_NAME = "config.json";

// The setup hook: loads "config.json", creates the application state, builds
// the tray, shows the window unless "--hidden", starts the job worker and the
// update loop. An error is fatal.
Result<void, std::string> setup_app(const AppHandle& app);

// Registers the handlers with the shell and runs its event loop; returns the
// process's exit code.
int run_app(const AppHandle& app);

}  // namespace bfp::app
