#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Where the web view finds the embedded page, and what it may do there. Both
// web-view hosts (WebKitGTK, WebView2) serve ui_files() under one origin of
// their own and accept page commands only from it.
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

// The path of an address inside the origin ("scheme://host", lower case), or
// none when the address is elsewhere. Scheme and host compare without letter
// case; query and fragment are dropped; "scheme://host" alone gives "".
//   bfp://app/index.html?x#y  ->  "index.html"
//   bfp://app                 ->  ""
//   bfp://app.evil/index.html ->  none
//   https://app/index.html    ->  none
std::optional<std::string> path_in_origin(std::string_view url, std::string_view origin);

}  // namespace bfp::shell
