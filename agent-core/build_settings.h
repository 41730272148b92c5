#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The program's build-time settings, in one place.
namespace bfp::build {

inline constexpr std::string_view PRODUCT_NAME = "Bramblefield Print";
inline constexpr std::string_view VERSION = "0.1.1";
inline constexpr std::string_view PRODUCT_SLUG = "bramblefield-print-agent";
inline constexpr std::string_view USER_AGENT = "bramblefield-print-agent/0.1.1";
// Names the configuration folder and the credential-store service.
inline constexpr std::string_view APP_IDENTIFIER = "com.bramblefield.printagent";
// The Windows AppUserModelID of the process and of the installer's Start-menu
// shortcut (scripts/lib/installer.sh reads it from here), so the taskbar
// groups them.
inline constexpr std::string_view APP_USER_MODEL_ID = "Bramblefield.Print";
inline constexpr std::string_view DEFAULT_API_BASE = "https://app.bramblefield.io";
inline constexpr std::string_view STORE_DOMAIN = "myshopify.com";
inline constexpr std::string_view ADMIN_HOST = "admin.shopify.com";
inline constexpr std::string_view DEVICE_TOKEN_PREFIX = "bfd_";
inline constexpr std::string_view PLATFORM = "windows";
// The base64 text of the minisign public-key file that release files are
// verified against. The secret key never enters this repository.
inline constexpr std::string_view UPDATE_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTc5MTREMEE3RTk3OUFFOApSV1RvbXBkK0NrMlJsd2"
    "5KaVMyaTU0eUo1QStyb2t2eXhKTGlVU2NqVGx0eVdZMlJ1cWpTbGVqTgo=";
// The release manifest's platform key of this build.
inline constexpr std::string_view UPDATE_PLATFORM = "windows-x86_64";

// The most bytes of one reply body the agent holds, per kind (CMake cache
// variables BFP_*_LIMIT_MB). A reply over its limit is a failed request.
inline constexpr std::uint64_t BYTES_PER_MB = 1024 * 1024;
inline constexpr std::uint64_t DOCUMENT_LIMIT = std::uint64_t{BFP_DOCUMENT_LIMIT_MB} * BYTES_PER_MB;
// Every API reply, and the body of every failed reply (documents' included).
inline constexpr std::uint64_t API_REPLY_LIMIT =
    std::uint64_t{BFP_API_REPLY_LIMIT_MB} * BYTES_PER_MB;
inline constexpr std::uint64_t MANIFEST_LIMIT = std::uint64_t{BFP_MANIFEST_LIMIT_MB} * BYTES_PER_MB;
inline constexpr std::uint64_t INSTALLER_LIMIT =
    std::uint64_t{BFP_INSTALLER_LIMIT_MB} * BYTES_PER_MB;
// What one JSON text may decode to (BFP_JSON_MAX_DEPTH, BFP_JSON_MAX_VALUES):
// nesting of arrays and objects, and values of every kind, containers
// included. Past either, the text is refused like malformed JSON.
inline constexpr std::size_t JSON_MAX_DEPTH = BFP_JSON_MAX_DEPTH;
inline constexpr std::size_t JSON_MAX_VALUES = BFP_JSON_MAX_VALUES;

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr int MAIN_WINDOW_WIDTH = 480;
inline constexpr int MAIN_WINDOW_HEIGHT = 680;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 380;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 480;

// The one argument of the start-at-log-on entry; also keeps the window hidden.
inline constexpr std::string_view HIDDEN_ARG = "--hidden";
inline constexpr std::string_view TRAY_ID = "main";

// The built-in test page: its document title and its spooler document name.
inline constexpr std::string_view TEST_PAGE_TITLE = "Bramblefield print agent test page";
inline constexpr std::string_view TEST_PAGE_DOCUMENT_NAME = "Bramblefield test page";

// Up to this many bytes of rendered page bitmaps are kept for the later
// copies of a PDF print; a document over it is rendered again for each copy.
inline constexpr std::uint64_t PDF_KEPT_PAGES_BUDGET = 256ull * 1024 * 1024;

}  // namespace bfp::build
