#pragma once

#include <optional>
#include <string>

#include "shell/desktop_shell.h"
#include "state/app.h"
#include "state/ui_state.h"
#include "util/result.h"

namespace bfp::app {

inline constexpr const char* NO_PAIRING_TEXT = "no pairing in progress";
inline constexpr const char* NOT_WEB_ADDRESS_TEXT =
    "the pairing address is not an http or https address";

// The dispatcher of every page command. Immediate commands answer before it
// returns; the others move the request into a task. False for a name it does
// not know (the shell rejects those).
bool invoke_handler(const AppHandle& app, shell::CommandRequest& request);

// The immediate commands.
UiState get_state(const App& app);
Result<bool, std::string> set_autostart(const App& app, bool enabled);
Result<void, std::string> open_pairing_url(const App& app);
UiState check_for_updates(const App& app);
UiState cancel_browser_pair(const AppHandle& app);

}  // namespace bfp::app
