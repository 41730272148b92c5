#pragma once

#include <optional>
#include <string>

#include "state/app.h"
#include "util/result.h"

namespace bfp::app {

// The platform's part of start-up, one implementation per platform in its
// shell folder: builds the desktop shell with its facilities (the single
// instance first, then start at log-on and the opener) and the services the
// program is assembled from. None when this launch handed its arguments to
// the instance already running and must end with exit code 0.
Result<std::optional<AppServices>, std::string> build_platform(int argc, char** argv);

// Tells the user that the program cannot run: "error while running
// Bramblefield Print: <error>" on standard error and, on Windows, in the log
// file and a message box (a GUI program has no console).
void report_fatal_error(const std::string& error);

}  // namespace bfp::app
