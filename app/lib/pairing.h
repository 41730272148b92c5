#pragma once

#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/ui_state.h"
#include "util/result.h"

// The page's pairing commands. Each runs as a task and answers with the fresh
// state record or an error text.
namespace bfp::app {

// Pairing by code ("code", optional "apiBase").
Result<UiState, std::string> pair(const AppHandle& app, std::string code,
                                  std::optional<std::string> api_base);

// Pairing by approval in the browser ("shop", optional "apiBase").
Result<UiState, std::string> pair_via_browser(const AppHandle& app, std::string shop,
                                              std::optional<std::string> api_base);

Result<UiState, std::string> unpair(const AppHandle& app);

}  // namespace bfp::app
