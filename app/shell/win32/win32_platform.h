#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "build_settings.h"
#include "shell/win32/web_view_host.h"
#include "shell/win32/win32_web_view_recovery.h"
#include "state/app.h"
#include "util/result.h"

namespace bfp::shell {

// The Windows program's composition with the web view that make_web_view
// builds: the Win32 shell with its facilities, the Credential Manager, DPAPI
// and WindowsPrinter. None when this launch handed over to the running
// instance. The product passes the WebView2 host; the end-to-end tests a
// test host and the public key of the releases they sign.
// release_hidden_after: how long a hidden window keeps its web view (the
// tests shorten it).
Result<std::optional<app::AppServices>, std::string> build_win32_platform(
    int argc, char** argv, const WebViewHostFactory& make_web_view,
    std::string update_public_key = std::string(build::UPDATE_PUBLIC_KEY),
    std::chrono::milliseconds release_hidden_after = RELEASE_HIDDEN_WEB_VIEW_AFTER);

}  // namespace bfp::shell
