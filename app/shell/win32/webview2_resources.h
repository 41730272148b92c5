#pragma once

#include <string>
#include <string_view>

#include "shell/embedded_files.h"

// What the WebView2 host answers for a request to the embedded origin.
namespace bfp::shell {

struct UiResponse {
    int status = 404;
    std::wstring reason = L"Not Found";
    // "Name: value" lines joined by CR LF, as WebView2 takes them.
    std::wstring headers;
    const EmbeddedFile* file = nullptr;  // the body, when status is 200
};

// One of the ui/ files with its type and the page's content security policy,
// or "not found" for any other address, inside the origin or not.
UiResponse ui_response(std::string_view url);

}  // namespace bfp::shell
