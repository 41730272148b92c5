/*
 * Builds the product's services with the WebView2 host, the default update key and the default
 * release-hidden delay.
 */
#include "platform.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/win32_platform.h"

namespace bfp::app {

Result<std::optional<AppServices>, std::string> build_platform(int argc, char** argv) {
    return shell::build_win32_platform(argc, argv, shell::create_webview2_host);
}

}  // namespace bfp::app
