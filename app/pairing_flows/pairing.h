#pragma once

#include <optional>
#include <string>

#include "state/app.h"
#include "state/ui_state.h"
#include "util/result.h"

// The page's pairing commands. Each runs as a task and answers with the fresh
// state record or an error text.
namespace bfp::app {

// Stands for the computer when its host name cannot be read.
inline constexpr const char* UNKNOWN_HOST_NAME = "unnamed computer";

inline constexpr const char* BROWSER_OPEN_FAILED_TEXT =
    "Couldn't open your browser ({}). Copy the link below and open it yourself.";
// Takes the opener's error in the text above when the link is no web address.
inline constexpr const char* LINK_NOT_WEB_ADDRESS_TEXT = "the link is not a web address";

// Pairing by code ("code", optional "apiBase").
Result<UiState, std::string> pair(const AppHandle& app, std::string code,
                                  std::optional<std::string> api_base);

// Pairing by approval in the browser ("shop", optional "apiBase").
Result<UiState, std::string> pair_via_browser(const AppHandle& app, std::string shop,
                                              std::optional<std::string> api_base);

Result<UiState, std::string> unpair(const AppHandle& app);

// The computer's name as pairing sends it: the host name, else
// UNKNOWN_HOST_NAME.
std::string pairing_host_name(const App& app);

}  // namespace bfp::app
