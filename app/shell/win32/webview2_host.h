#pragma once

#include <memory>

#include "shell/win32/web_view_host.h"

namespace bfp::shell {

// The product's web view: the Microsoft Edge WebView2 control. An error when
// the loader or an installed runtime is missing.
ShellResult<std::unique_ptr<WebViewHost>> create_webview2_host(const WebViewHostOptions& options);

}  // namespace bfp::shell
