#pragma once

#include <memory>

#include "shell/win32/web_view_host.h"
#include "shell/win32/webview2_loader.h"

namespace bfp::shell {

// The WebView2 host over a loader already checked (create_webview2_host), or
// over one of the tests' own.
std::unique_ptr<WebViewHost> make_webview2_host(std::shared_ptr<const WebView2Loader> loader,
                                                WebViewHostOptions options);

}  // namespace bfp::shell
