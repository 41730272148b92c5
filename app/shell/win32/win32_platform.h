#pragma once

#include <optional>
#include <string>

#include "shell/win32/web_view_host.h"
#include "state/app.h"
#include "util/result.h"

namespace bfp::shell {

// The Windows program's composition with the web view that make_web_view
// builds: the Win32 shell with its facilities, the Credential Manager, DPAPI
// and WindowsPrinter. None when this launch handed over to the running
// instance. The product passes the WebView2 host; the end-to-end tests a
// test host.
Result<std::optional<app::AppServices>, std::string> build_win32_platform(
    int argc, char** argv, const WebViewHostFactory& make_web_view);

}  // namespace bfp::shell
