#pragma once

#include <span>
#include <string>
#include <string_view>

// Where the web view finds the embedded page, and what it may do there. Both
// web-view hosts (WebKitGTK, WebView2) serve ui_files() under one origin of
// their own and accept page commands only from it (address::path_in_origin).
namespace bfp::shell {

// The 32 × 32 RGBA default window icon (4,096 bytes, rows top to bottom),
// also the tray icon.
inline constexpr std::string_view WINDOW_ICON_FILE = "window-icon-32.rgba";
inline constexpr int WINDOW_ICON_SIZE = 32;
std::span<const unsigned char> default_window_icon();

// The page's own policy, sent as a response header as well as in its <meta>
// so that it holds even for a document that lost the element.
inline constexpr std::string_view UI_CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors "
    "'none'";

inline constexpr std::string_view UI_START_FILE = "index.html";

}  // namespace bfp::shell
