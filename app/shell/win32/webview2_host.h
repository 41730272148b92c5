#pragma once

#include <memory>
#include <string_view>

#include "shell/win32/web_view_host.h"

namespace bfp::shell {

// The one address the embedded ui/ files are served under. WebView2 hands
// every request for it to the host, so it is never looked up or fetched; the
// reserved ".invalid" name makes sure of that even if interception failed.
inline constexpr std::string_view WEBVIEW2_UI_ORIGIN = WIN32_UI_ORIGIN;

// The WebView2 host. Loads WebView2Loader.dll from options.program_folder and
// checks that a WebView2 runtime is installed; without one the error says the
// Microsoft Edge WebView2 Runtime is needed.
ShellResult<std::unique_ptr<WebViewHost>> create_webview2_host(const WebViewHostOptions& options);

}  // namespace bfp::shell
