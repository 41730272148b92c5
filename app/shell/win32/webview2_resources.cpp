/*
 * Maps a request URL to the WebView2 host's answer. The path inside the UI origin is looked up
 * among the embedded ui/ files. A hit gives 200 with the file's MIME type and the content security
 * policy as wide CR LF headers. A miss leaves the default 404.
 */
#include "shell/win32/webview2_resources.h"

#include "api/address_rules.h"
#include "platform/windows/wide_text.h"
#include "shell/embedded_ui.h"
#include "shell/win32/webview2_host.h"

namespace bfp::shell {

UiResponse ui_response(std::string_view url) {
    const auto path = address::path_in_origin(url, WEBVIEW2_UI_ORIGIN);
    const EmbeddedFile* file = path ? find_embedded_file(ui_files(), *path) : nullptr;
    if (!file)
        return {};
    UiResponse response;
    response.status = 200;
    response.reason = L"OK";
    response.headers =
        win::to_wide("Content-Type: " + std::string(file->mime_type) +
                     "\r\nContent-Security-Policy: " + std::string(UI_CONTENT_SECURITY_POLICY));
    response.file = file;
    return response;
}

}  // namespace bfp::shell
