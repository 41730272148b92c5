#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace bfp::shell {

// The embedded page's own origin; page commands are taken only from it.
inline constexpr std::string_view GTK_UI_SCHEME = "bfp";
inline constexpr std::string_view GTK_UI_ORIGIN = "bfp://app";

// Serves ui_files() under GTK_UI_ORIGIN, each with the page's content
// security policy as a response header.
void register_ui_scheme(WebKitWebContext* context);

inline constexpr guint PAGE_MEMORY_LIMIT_MB = 200;

// A fresh ephemeral context for the page: the scheme above, no caches, and
// memory-pressure marks that keep its web process near its idle size.
WebKitWebContext* new_page_context();

}  // namespace bfp::shell
