#include "shell/win32/webview2_host.h"

// Temporary: stands in for the WebView2 host until it is written, so the
// executable links and reports what a computer without the runtime reports.
namespace bfp::shell {

ShellResult<std::unique_ptr<WebViewHost>> create_webview2_host(const WebViewHostOptions&) {
    return make_err(ShellError{"the Microsoft Edge WebView2 Runtime is needed"});
}

}  // namespace bfp::shell
