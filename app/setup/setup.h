#pragma once

#include <string>

#include "state/app.h"
#include "util/result.h"

namespace bfp::app {

inline constexpr const char* CONFIG_FILE_NAME = "config.json";

// The setup hook: loads "config.json", creates the application state, builds
// the tray, shows the window unless "--hidden", starts the job worker and the
// update loop. An error is fatal.
Result<void, std::string> setup_app(const AppHandle& app);

// Registers the command dispatcher, the setup hook, the window-event and the
// second-instance handlers with the shell.
void register_app_handlers(const AppHandle& app);

// Registers the handlers and runs the shell's event loop; returns the
// process's exit code. The entry point configures logging
// (bfp::log::init_from_env) and builds the shell before calling it.
int run_app(const AppHandle& app);

}  // namespace bfp::app
